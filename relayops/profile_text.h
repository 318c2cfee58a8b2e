#pragma once

#include <string>
#include <string_view>

namespace relayops {

// `text` in single quotes, as the profile's messages show what was written.
std::string Quoted(std::string_view text);

// `7`, `-3`, `+12`, `1.5`: text that anyone, a script or a person, takes for
// a number, so that a name of that form would be mistaken for a relay number.
bool IsDecimalNumber(std::string_view text);

// What is wrong with `name` as the name of `holder` ("relay 2", "a group"):
// not UTF-8, empty or a number; empty when it is a usable name.
std::string NameError(std::string_view name, std::string_view holder);

}  // namespace relayops
