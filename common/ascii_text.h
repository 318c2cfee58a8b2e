#pragma once

#include <string_view>

namespace common {

// `text` without spaces, tabs, carriage returns and line feeds at either end.
std::string_view TrimmedBlanks(std::string_view text);

// Whether `a` and `b` are the same text when ASCII letters are folded to one
// case; other bytes must match exactly.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace common
