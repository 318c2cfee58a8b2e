/*
 * Checks and names base addresses, and carries register bytes as 32-bit values.
 */
#include "port_access.h"

#include <algorithm>
#include <cstdio>

namespace board {

bool IsStandardPortAddress(std::int32_t address) {
    return std::find(kStandardPortAddresses.begin(), kStandardPortAddresses.end(), address) !=
           kStandardPortAddresses.end();
}

std::string PortAddressName(std::int32_t address) {
    char name[16];
    // 888 becomes "$378"; eight hex digits, the longest case, still fit the buffer.
    std::snprintf(name, sizeof name, "$%X", static_cast<unsigned>(address));
    return name;
}

std::uint32_t ReadPortByte(PortAccess& driver, std::uint32_t register_address) {
    return driver.ReadRegister(register_address);
}

void WritePortByte(PortAccess& driver, std::uint32_t register_address, std::uint32_t value) {
    // Higher bits are dropped: 0x1FF writes 0xFF.
    driver.WriteRegister(register_address, static_cast<std::uint8_t>(value & 0xFFu));
}

}  // namespace board
