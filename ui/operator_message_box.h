#pragma once

#include <string>

#include "board/operator_messages.h"

namespace ui {

// The operator message: an application-modal box centred on the screen,
// captioned with the application's title, with the text, no icon and one
// "OK" button that is both the default and the cancel button, so Enter,
// Escape and Space close it as well as a click.
class OperatorMessageBox : public board::OperatorMessages {
public:
    // Returns when the operator has closed the box; the windows underneath
    // take no input meanwhile.
    void ShowMessage(const std::string& text) override;
};

}  // namespace ui
