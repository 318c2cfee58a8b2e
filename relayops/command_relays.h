#pragma once

#include <cstdint>

#include "relayops/command.h"

namespace relayops {

// The relays `command` names, as a mask: every relay for a whole byte and
// for all on or off, none for a read.
std::uint8_t RelaysOf(const Command& command);

}  // namespace relayops
