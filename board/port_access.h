#pragma once

#include <array>
#include <cstdint>

namespace board {

// The three standard PC parallel-port base addresses, $378, $278 and $3BC,
// the only ones the board is ever moved to.
inline constexpr std::array<std::int32_t, 3> kStandardPortAddresses = {888, 632, 956};

// Where the registers the board uses lie, relative to the base address.
inline constexpr std::uint32_t kDataRegisterOffset = 0;
inline constexpr std::uint32_t kControlRegisterOffset = 2;

bool IsStandardPortAddress(std::int32_t address);

// The port driver as the relay controller sees it: single-byte register
// access at an I/O port address and a blocking wait. Implementations report
// no errors; a register that cannot be reached reads as the bus would.
class PortAccess {
public:
    virtual ~PortAccess() = default;

    // Returns the current byte of I/O port `port`; complete when it returns.
    virtual std::uint8_t DlPortReadPortUchar(std::uint32_t port) = 0;

    // Writes `value` to I/O port `port`; complete when it returns.
    virtual void DlPortWritePortUchar(std::uint32_t port, std::uint8_t value) = 0;

    // Blocks the calling thread for at least `milliseconds`.
    virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// Reads one register; the byte comes back with bits 8-31 clear.
std::uint32_t ReadPortByte(PortAccess& driver, std::uint32_t port);

// Writes the low 8 bits of `value` to one register.
void WritePortByte(PortAccess& driver, std::uint32_t port, std::uint32_t value);

}  // namespace board
