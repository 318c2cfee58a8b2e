#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "board/relay_controller.h"

namespace relayops {

inline constexpr int kRelayCount = board::RelayController::kRelayCount;

// A name for each relay, names[0] being relay 1's; empty for a relay that
// has none.
using RelayNames = std::array<std::string, kRelayCount>;

// What the service knows of a relay beyond its state.
struct RelayDetail {
    std::optional<std::chrono::milliseconds> on_left;  // to its maximum on-time
    std::optional<std::string> lock;                   // its lock's reason
    std::optional<std::string> held_by;                // its holder
    friend bool operator==(const RelayDetail&, const RelayDetail&) = default;
};
using RelayDetails = std::array<RelayDetail, kRelayCount>;

// The data bit of relay `relay` (1..8): relay n is bit n-1.
std::uint8_t RelayMask(int relay);

// Whether relay `relay` (1..8) is on in `byte`.
bool RelayIsOn(std::uint8_t byte, int relay);

// {"byte":5,"relays":[true,false,true,false,false,false,false,false]} with
// relays[0] being relay 1. Stable keys, one line, no trailing newline.
std::string RelaysJson(std::uint8_t byte);

// {"port":"$378","address":888,"byte":5,"relays":[...],"names":[...]}: the
// port it was read on, what RelaysJson holds, then the relays' names, null
// for a relay without one. With `details`, then "on_left_ms", "locks" and
// "held_by": per relay the milliseconds to its maximum on-time, its lock's
// reason and its holder, null where there is none.
std::string StatusJson(std::int32_t port_address, std::uint8_t byte, const RelayNames& names,
                       const RelayDetails* details = nullptr);

// A header with the port and byte, then `relay N on|off` for each relay,
// with ` (NAME)` after the state of a relay that has a name, and with
// `details` what it says of the relay ("off in 59 s", "locked: REASON",
// "held by ..."), each line ending in a newline.
std::string StatusText(std::int32_t port_address, std::uint8_t byte, const RelayNames& names,
                       const RelayDetails* details = nullptr);

}  // namespace relayops
