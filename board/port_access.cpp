#include "port_access.h"

#include <algorithm>

namespace board {

bool IsStandardPortAddress(std::int32_t address) {
    return std::find(kStandardPortAddresses.begin(), kStandardPortAddresses.end(), address) !=
           kStandardPortAddresses.end();
}

std::uint32_t ReadPortByte(PortAccess& driver, std::uint32_t port) {
    return driver.DlPortReadPortUchar(port);
}

void WritePortByte(PortAccess& driver, std::uint32_t port, std::uint32_t value) {
    driver.DlPortWritePortUchar(port, static_cast<std::uint8_t>(value & 0xFFu));
}

}  // namespace board
