#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "board/port_access.h"

namespace lptio {

// The board's standard base addresses, as the I/O addresses the driver serves.
inline constexpr auto kStandardBases = [] {
    std::array<std::uint32_t, board::kStandardPortAddresses.size()> bases{};
    for (std::size_t i = 0; i < bases.size(); ++i) {
        bases[i] = static_cast<std::uint32_t>(board::kStandardPortAddresses[i]);
    }
    return bases;
}();

// Which register of a standard port an address names.
enum class Register { kData, kControl };

struct RegisterAddress {
    std::uint32_t base;
    Register reg;
};

// Decodes `register_address` when it is the data or control register of a
// standard port. Everything else, the status register included, is no
// register the driver serves.
std::optional<RegisterAddress> DecodeRegister(std::uint32_t register_address);

bool IsStandardBase(std::uint32_t address);

}  // namespace lptio
