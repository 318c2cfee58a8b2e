#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace board {

// Converts the operator's text to a 32-bit signed integer, or returns nothing
// when the text is not one. Accepted: leading spaces, an optional sign, then
// decimal digits or a hex prefix ($, x, X, 0x, 0X) with at least one hex
// digit, and nothing after the last digit. Decimal must fit in 32 bits; hex
// has at most eight significant digits, read as a two's-complement pattern,
// and a sign before it negates within 32 bits. Any bytes are safe input.
std::optional<std::int32_t> StrToInt(std::string_view text);

}  // namespace board
