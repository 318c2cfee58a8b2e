#pragma once

#include <string>
#include <vector>

#include "board/operator_messages.h"

namespace testsupport {

// Operator messages that are recorded instead of shown.
class RecordingMessageLog : public board::OperatorMessages {
public:
    void ShowMessage(const std::string& text) override { shown_.push_back(text); }

    const std::vector<std::string>& shown() const { return shown_; }
    void Clear() { shown_.clear(); }

private:
    std::vector<std::string> shown_;
};

}  // namespace testsupport
