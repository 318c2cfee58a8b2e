#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace relayops {

// The whole number from `low` to `high` that `value` holds; nothing for any
// other value, 1.0 included, since what is counted is never a fraction.
std::optional<std::int64_t> WholeNumber(const nlohmann::json& value, std::int64_t low,
                                        std::int64_t high);

}  // namespace relayops
