/*
 * Maps each kind of command to the mask of relays it names.
 */
#include "relayops/command_relays.h"

#include "common/overloaded.h"
#include "relayops/relay_status.h"

namespace relayops {

std::uint8_t RelaysOf(const Command& command) {
    // A kind without a case of its own falls to the last lambda, so it must have a `relays` member
    // or this does not compile.
    return std::visit(common::Overloaded{
                          [](const ReadStatus&) -> std::uint8_t { return 0; },
                          [](const SetByte&) -> std::uint8_t { return 0xFF; },
                          [](const SwitchAll&) -> std::uint8_t { return 0xFF; },
                          [](const PulseRelay& c) { return RelayMask(c.relay); },
                          [](const EndPulse& c) { return RelayMask(c.relay); },
                          [](const auto& c) -> std::uint8_t { return c.relays; },
                      },
                      command);
}

}  // namespace relayops
