#pragma once

#include <QString>

namespace ui {

// The application's title as the operator messages and the desktop show it:
// the executable's file name without its folder, cut before its first '.',
// with every character after the first in lower case. The program never sets
// a title of its own, so renaming the executable renames the title.
QString ApplicationTitle(const QString& executable_path);

}  // namespace ui
