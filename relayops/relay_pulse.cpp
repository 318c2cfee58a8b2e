#include "relayops/relay_pulse.h"

#include "relayops/relay_status.h"

namespace relayops {

PulseOutcome Pulse(board::RelayController& controller, std::uint8_t current, int relay,
                   std::chrono::milliseconds duration, const InterruptibleWait& wait) {
    controller.LatchRelayByte(current ^ RelayMask(relay));
    PulseOutcome outcome;
    outcome.interrupted_by = wait(duration);
    // Restored whatever ended the wait: a power cycle must never leave the
    // device switched off.
    controller.LatchRelayByte(current);
    return outcome;
}

}  // namespace relayops
