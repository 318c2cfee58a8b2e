#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "board/port_access.h"

namespace lptio {

// The board's standard base addresses, as the port numbers the driver serves.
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

// Decodes `port` when it is the data or control register of a standard port.
// Everything else, the status register included, is no register the driver
// serves.
std::optional<RegisterAddress> DecodeRegister(std::uint32_t port);

bool IsStandardBase(std::uint32_t address);

// "$378": the form the operator types and reads.
std::string FormatBase(std::uint32_t base);

}  // namespace lptio
