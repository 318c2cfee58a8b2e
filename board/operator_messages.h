#pragma once

#include <string>

namespace board {

// Where the board's checks tell the operator what went wrong. The window
// shows each text in a modal box and returns once it has been dismissed.
class OperatorMessages {
public:
    virtual ~OperatorMessages() = default;

    // Shows `text` and returns when the operator has closed it.
    virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace board
