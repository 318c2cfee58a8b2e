#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace lptio {

// The three standard PC parallel-port base addresses: $378, $278, $3BC.
inline constexpr std::array<std::uint32_t, 3> kStandardBases = {0x378, 0x278, 0x3BC};
inline constexpr std::uint32_t kDataOffset = 0;
inline constexpr std::uint32_t kControlOffset = 2;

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
