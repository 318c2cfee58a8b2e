/*
 * Adds the register offset to the base as an unsigned address and returns one byte.
 */
#include "relayops/read_back.h"

namespace relayops {

std::uint8_t ReadBack(board::PortAccess& driver, std::int32_t base) {
    return static_cast<std::uint8_t>(
        board::ReadPortByte(driver, static_cast<std::uint32_t>(base) + board::kDataRegisterOffset));
}

}  // namespace relayops
