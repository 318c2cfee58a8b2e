/*
 * Reads a JSON number as a whole number within bounds, with separate paths for unsigned and signed
 * values.
 */
#include "relayops/json_number.h"

#include <nlohmann/json.hpp>

namespace relayops {

std::optional<std::int64_t> WholeNumber(const nlohmann::json& value, std::int64_t low,
                                        std::int64_t high) {
    // Read as the type the parser gave it, so that 2^64-1 is not -1.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // The upper bound is tested before the cast, so for a range such as 1 to 8 a huge number
        // is refused before it could turn negative.
        if (number <= static_cast<std::uint64_t>(high) &&
            static_cast<std::int64_t>(number) >= low) {
            return static_cast<std::int64_t>(number);
        }
        return std::nullopt;
    }
    // This is also true for unsigned numbers, so the unsigned case has to come first.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= low && number <= high) {
            return number;
        }
    }
    return std::nullopt;
}

}  // namespace relayops
