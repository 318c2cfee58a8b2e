#include "port_access.h"

namespace board {

std::uint32_t ReadPortByte(PortAccess& driver, std::uint32_t port) {
    return driver.DlPortReadPortUchar(port);
}

void WritePortByte(PortAccess& driver, std::uint32_t port, std::uint32_t value) {
    driver.DlPortWritePortUchar(port, static_cast<std::uint8_t>(value & 0xFFu));
}

}  // namespace board
