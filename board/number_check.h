#pragma once

#include <cstdint>
#include <string_view>

#include "operator_messages.h"

namespace board {

inline constexpr const char* kNotANumberMessage = "Not a valid number, hex or decimal expected";
inline constexpr const char* kOutOfRangeMessage = "Number out of range, maximum ";

struct CheckedNumber {
    std::int32_t value = 0;  // meaningful only when `failed` is false
    bool failed = false;
};

// Converts `text` (empty counts as "0") and checks 0 <= value <= maximum.
// On failure it has already shown the operator exactly one message.
CheckedNumber CheckNumber(std::string_view text, std::int32_t maximum, OperatorMessages& messages);

}  // namespace board
