#pragma once

#include <string_view>

namespace common {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF and no cut-off sequence. JSON and
// MQTT strings must be UTF-8, and readers drop what is not.
bool IsValidUtf8(std::string_view text);

}  // namespace common
