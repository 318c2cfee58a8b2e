#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace board {

// The three standard PC parallel-port base addresses, $378, $278 and $3BC,
// the only ones the board is ever moved to.
inline constexpr std::array<std::int32_t, 3> kStandardPortAddresses = {888, 632, 956};

// Where the registers the board uses lie, relative to the base address.
inline constexpr std::uint32_t kDataRegisterOffset = 0;
inline constexpr std::uint32_t kControlRegisterOffset = 2;

bool IsStandardPortAddress(std::int32_t address);

// A base address as the operator types and reads it: "$378", "$278", "$3BC".
std::string PortAddressName(std::int32_t address);

// The port driver as the relay controller sees it: single-byte access to a
// register at an I/O address and a blocking wait. Implementations report no
// errors; a register that cannot be reached reads as the bus would.
class PortAccess {
public:
    virtual ~PortAccess() = default;

    // Returns the current byte of the register at I/O address
    // `register_address`; complete when it returns.
    virtual std::uint8_t ReadRegister(std::uint32_t register_address) = 0;

    // Writes `value` to the register at `register_address`; complete when it
    // returns.
    virtual void WriteRegister(std::uint32_t register_address, std::uint8_t value) = 0;

    // Blocks the calling thread for at least `milliseconds`.
    virtual void Wait(std::uint32_t milliseconds) = 0;
};

// Reads one register; the byte comes back with bits 8-31 clear.
std::uint32_t ReadPortByte(PortAccess& driver, std::uint32_t register_address);

// Writes the low 8 bits of `value` to one register.
void WritePortByte(PortAccess& driver, std::uint32_t register_address, std::uint32_t value);

}  // namespace board
