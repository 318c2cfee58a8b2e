#pragma once

#include <QIcon>

namespace ui {

// The tool's own 32 x 32, 16-colour icon, for the window and the application.
QIcon TarnwickIcon();

}  // namespace ui
