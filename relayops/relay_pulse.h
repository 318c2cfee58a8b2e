#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "board/relay_controller.h"

namespace relayops {

// Blocks for up to `duration`; returns the number of the termination signal
// that ended the wait early, or nothing when the time ran out.
using InterruptibleWait = std::function<std::optional<int>(std::chrono::milliseconds duration)>;

struct PulseOutcome {
    // The signal that cut the wait short; the relay was restored anyway.
    std::optional<int> interrupted_by;
};

// Latches `current` with relay `relay` (1..8) in the other state, waits
// `duration` through `wait`, then latches `current` again: two full latches
// on the controller's active port, the second one also when the wait ended
// early. `current` is what the board holds (the read-back byte).
PulseOutcome Pulse(board::RelayController& controller, std::uint8_t current, int relay,
                   std::chrono::milliseconds duration, const InterruptibleWait& wait);

}  // namespace relayops
