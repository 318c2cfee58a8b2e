/*
 * Parses a typed number and checks its range, stopping at the first failure.
 */
#include "number_check.h"

#include <optional>
#include <string>

#include "str_to_int.h"

namespace board {

CheckedNumber CheckNumber(std::string_view text, std::int32_t maximum, OperatorMessages& messages) {
    CheckedNumber result;
    const std::optional<std::int32_t> value = StrToInt(text.empty() ? "0" : text);
    if (!value) {
        messages.ShowMessage(kNotANumberMessage);
        result.failed = true;
        return result;
    }
    result.value = *value;
    // With a maximum of 255, 0 and 255 pass while -1 and 256 fail; value keeps the refused number.
    if (result.value > maximum || result.value < 0) {
        messages.ShowMessage(kOutOfRangeMessage + std::to_string(maximum));
        result.failed = true;
    }
    return result;
}

}  // namespace board
