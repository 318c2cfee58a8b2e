#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relayops/relay_status.h"

namespace relayops {

// How long a relay's pulse button pulses when the profile does not say.
inline constexpr std::chrono::milliseconds kDefaultPulseDuration = std::chrono::seconds(1);
// How long a power cycle keeps its relay off when the profile does not say.
inline constexpr std::chrono::milliseconds kDefaultCycleDuration = std::chrono::seconds(5);
// Break before make: long enough for a motor to stop before it is driven
// the other way, short enough not to be noticed at a switch.
inline constexpr std::chrono::milliseconds kDefaultInterlockGap{500};
// The longest maximum on-time: a day; anything longer is surely a typo.
inline constexpr std::chrono::milliseconds kLongestOnTime = std::chrono::hours(24);

using PulseDurations = std::array<std::chrono::milliseconds, kRelayCount>;

constexpr PulseDurations DefaultPulseDurations() {
    PulseDurations durations{};
    durations.fill(kDefaultPulseDuration);
    return durations;
}

// What a relay's load gets when the service starts.
enum class PowerOn {
    kKeep,  // latch nothing for it: the relay stays as the board holds it
    kOff,
    kOn,
    kLast,  // as it was when the service last stopped, or the PC lost power
};

// What a relay's load gets when the service ends without being asked to.
enum class FailureState { kKeep, kOff };

// The rules the profile sets for one relay; every state here is the load's
// (on is on), whatever the relay's polarity.
struct RelayRules {
    // Switched off this long after it went on, whoever switched it.
    std::optional<std::chrono::milliseconds> max_on;
    // Locked by the profile: every command that would change it is refused
    // with this reason.
    std::optional<std::string> lock;
    // None: the service's start-state decides.
    std::optional<PowerOn> power_on;
    // How long after the start its power-on state is latched.
    std::chrono::milliseconds power_on_delay{0};
    FailureState failure = FailureState::kKeep;
    // The load is on while the data bit is 0 (a relay that closes on 0, or a
    // supply wired through a normally closed contact).
    bool inverted = false;
    // How long a power cycle keeps it off.
    std::chrono::milliseconds cycle = kDefaultCycleDuration;
    // A supply: Home Assistant gets a "Power cycle" button for it.
    bool supply = false;

    friend bool operator==(const RelayRules&, const RelayRules&) = default;
};

// Relays that are never on together, and the wait between switching the
// others off and switching one on.
struct Interlock {
    std::string name;
    std::uint8_t relays = 0;  // a mask, relay n is bit n-1; two relays or more
    std::chrono::milliseconds gap = kDefaultInterlockGap;

    friend bool operator==(const Interlock&, const Interlock&) = default;
};

// A name for several relays, which stands wherever a relay may be named.
struct RelayGroup {
    std::string name;
    std::uint8_t relays = 0;  // a mask; one relay or more

    friend bool operator==(const RelayGroup&, const RelayGroup&) = default;
};

// What the board's profile says about its relays; index 0 is relay 1.
struct BoardProfile {
    // The board's own name, as the panel's title and the status show it;
    // empty: the doors use the host name.
    std::string board_name{};
    // Whether Home Assistant shows the relays without a name from the
    // start; by default only the named ones, when any is named.
    bool unnamed_relays_enabled = false;
    RelayNames names;  // empty for a relay without a name
    PulseDurations pulse_durations = DefaultPulseDurations();
    std::array<RelayRules, kRelayCount> rules{};
    std::vector<Interlock> interlocks{};  // a relay is in one at most
    std::vector<RelayGroup> groups{};

    friend bool operator==(const BoardProfile&, const BoardProfile&) = default;
};

struct BoardProfileResult {
    BoardProfile profile;  // the empty profile when there is an error
    std::string error;     // empty when the profile is usable
};

// Reads a profile's `key = value` lines, N from 1 to 8 and a relay list
// being numbers or relay names separated by commas:
//   board-name = NAME           unnamed-relays = enabled|disabled
//   relay.N = NAME              pulse.N = DURATION
//   max-on.N = DURATION         lock.N = REASON
//   power-on.N = off|on|last|keep
//   power-on-delay.N = DURATION failure.N = keep|off
//   polarity.N = normal|inverted
//   cycle.N = DURATION          supply.N = yes|no
//   group.NAME = LIST           interlock.NAME = LIST
//   interlock-gap.NAME = DURATION (0 for none)
// Refused, in an error that begins "line N: ": any other key, a key given
// twice, a bad value, a name that is empty, not UTF-8, a number (it would
// read as a relay number on a command line) or already a relay's or a
// group's, a relay in two interlocks, an interlock of fewer than two relays,
// and rules that contradict each other (two interlocked relays that come on
// together at power-on, a locked relay with a power-on state).
BoardProfileResult ParseBoardProfile(std::string_view text);

// Whether two names are one; letters match without regard to case, for
// ASCII letters only.
bool SameName(std::string_view a, std::string_view b);

// The relays whose data bit is 0 while their load is on, as a mask.
std::uint8_t InvertedRelays(const BoardProfile& profile);

// The interlock relay `relay` is in, or null.
const Interlock* InterlockOf(const BoardProfile& profile, int relay);

}  // namespace relayops
