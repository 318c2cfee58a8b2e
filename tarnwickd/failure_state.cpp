/*
 * Turns the board profile's failure rules into a relay mask, combines that mask with the held byte
 * into the byte to latch, and puts a mask into words.
 */
#include "tarnwickd/failure_state.h"

#include "relayops/relay_status.h"

namespace tarnwickd {

std::uint8_t FailureOffRelays(const relayops::BoardProfile& profile) {
    std::uint8_t relays = 0;
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if (profile.rules[static_cast<std::size_t>(relay - 1)].failure ==
            relayops::FailureState::kOff) {
            relays |= relayops::RelayMask(relay);
        }
    }
    return relays;
}

std::uint8_t FailureByte(std::uint8_t held, const relayops::BoardProfile& profile) {
    const std::uint8_t off = FailureOffRelays(profile);
    const std::uint8_t inverted = relayops::InvertedRelays(profile);
    // Bits outside the mask pass through; within it only inverted relays end up set: held 0x0F,
    // off 0x06 and inverted 0x04 give 0x09 | 0x04 = 0x0D.
    return static_cast<std::uint8_t>((held & ~off) | (off & inverted));
}

std::string FailureStateText(std::uint8_t relays) {
    std::string numbers;
    int count = 0;
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if ((relays & relayops::RelayMask(relay)) != 0) {
            numbers += (count++ == 0 ? "" : ", ") + std::to_string(relay);
        }
    }
    return (count == 1 ? "relay " : "relays ") + numbers + " off";
}

}  // namespace tarnwickd
