/*
 * Computes a new relay byte from an old one, applying each listed relay's mask in turn to a
 * running result; it writes to no port.
 */
#include "relayops/relay_switching.h"

#include "relayops/relay_status.h"

namespace relayops {

std::uint8_t SwitchRelays(std::uint8_t byte, std::span<const int> relays, RelaySwitch how) {
    // Toggling relays 1 and 2 takes 5 to 4, then to 6; an empty list returns the byte unchanged.
    unsigned result = byte;
    for (const int relay : relays) {
        const unsigned mask = RelayMask(relay);
        switch (how) {
            case RelaySwitch::kOn:
                result |= mask;
                break;
            case RelaySwitch::kOff:
                result &= ~mask;
                break;
            case RelaySwitch::kToggle:
                result ^= mask;
                break;
        }
    }
    return static_cast<std::uint8_t>(result);
}

}  // namespace relayops
