#pragma once

#include <QApplication>

namespace ui {

// Gives the application the tool's font, icon and version (the project's,
// which the package carries too). The title is left alone on purpose: it
// comes from the executable's name.
void SetUpApplication(QApplication& app);

}  // namespace ui
