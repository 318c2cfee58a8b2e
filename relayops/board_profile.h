#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "relayops/relay_status.h"

namespace relayops {

// How long a relay's pulse button pulses when the profile does not say.
inline constexpr std::chrono::milliseconds kDefaultPulseDuration = std::chrono::seconds(1);

using PulseDurations = std::array<std::chrono::milliseconds, kRelayCount>;

constexpr PulseDurations DefaultPulseDurations() {
    PulseDurations durations{};
    durations.fill(kDefaultPulseDuration);
    return durations;
}

// What the board's profile says about its relays; index 0 is relay 1.
struct BoardProfile {
    RelayNames names;  // empty for a relay without a name
    PulseDurations pulse_durations = DefaultPulseDurations();

    friend bool operator==(const BoardProfile&, const BoardProfile&) = default;
};

struct BoardProfileResult {
    BoardProfile profile;  // the empty profile when there is an error
    std::string error;     // empty when the profile is usable
};

// Reads a profile's `key = value` lines: `relay.N = NAME` and
// `pulse.N = DURATION` (as ParseDuration reads it), N from 1 to 8. Refused,
// in an error that begins "line N: ": any other key, a key given twice, a
// name that is empty, not UTF-8 or a number (it would read as a relay
// number on a command line), two relays with one name, and a duration
// ParseDuration refuses.
BoardProfileResult ParseBoardProfile(std::string_view text);

// Whether two names are one; letters match without regard to case, for
// ASCII letters only.
bool SameName(std::string_view a, std::string_view b);

}  // namespace relayops
