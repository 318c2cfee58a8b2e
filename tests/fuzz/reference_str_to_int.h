#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fuzzref {

// A second, deliberately different reading of the operator's number text:
// it accumulates into 64 bits and applies the range rules afterwards,
// where the real conversion checks limits digit by digit.
std::optional<std::int32_t> ReferenceStrToInt(std::string_view text);

}  // namespace fuzzref
