#pragma once

#include <cstdint>
#include <string>

#include "relayops/board_profile.h"

namespace tarnwickd {

// The relays whose load the failure state switches off (failure.N = off),
// as a mask.
std::uint8_t FailureOffRelays(const relayops::BoardProfile& profile);

// The byte that puts the failure state on a board whose data register
// holds `held`: the loads of those relays off (the bit cleared, or set for
// an inverted relay), every other bit as it was.
std::uint8_t FailureByte(std::uint8_t held, const relayops::BoardProfile& profile);

// "relay 2 off", "relays 2, 3 off": for a log line.
std::string FailureStateText(std::uint8_t relays);

}  // namespace tarnwickd
