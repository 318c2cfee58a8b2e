#pragma once

#include <cstdint>

#include "board/port_access.h"

namespace relayops {

// Returns what the data register of the port at `base` holds: the byte the
// last latch on that port wrote, whichever program latched it. One read of
// base + 0 and nothing else; never writes.
std::uint8_t ReadBack(board::PortAccess& driver, std::int32_t base);

}  // namespace relayops
