#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace relayops {

// What a command does to each relay it names.
enum class RelaySwitch { kOn, kOff, kToggle };

// Reads the byte the board holds; changes nothing.
struct ReadStatus {
    friend bool operator==(const ReadStatus&, const ReadStatus&) = default;
};

// Switches the relays in `relays` (relay n is bit n-1) as `how` says and
// keeps every other one. A relay named twice is one relay.
struct SwitchRelays {
    RelaySwitch how = RelaySwitch::kOn;
    std::uint8_t relays = 0;
    friend bool operator==(const SwitchRelays&, const SwitchRelays&) = default;
};

// Makes `byte` the whole relay byte.
struct SetByte {
    std::uint8_t byte = 0;
    friend bool operator==(const SetByte&, const SetByte&) = default;
};

// Switches every relay on or off.
struct SwitchAll {
    bool on = false;
    friend bool operator==(const SwitchAll&, const SwitchAll&) = default;
};

// Switches relay `relay` (1..8) to the other state for `duration`, then back.
struct PulseRelay {
    int relay = 1;
    std::chrono::milliseconds duration{0};
    friend bool operator==(const PulseRelay&, const PulseRelay&) = default;
};

// Restores relay `relay` (1..8) now if a pulse runs on it; nothing if none
// does. What a client that started a pulse sends when it is told to stop.
struct EndPulse {
    int relay = 1;
    friend bool operator==(const EndPulse&, const EndPulse&) = default;
};

// A power cycle: switches `relays` off, waits `duration` (the profile's
// cycle length when none is given), then switches them on, whatever their
// state before.
struct CycleRelays {
    std::uint8_t relays = 0;
    std::optional<std::chrono::milliseconds> duration;
    friend bool operator==(const CycleRelays&, const CycleRelays&) = default;
};

// Switches `relays` on or off and keeps them so for as long as its caller
// is there (its connection open, or renewed within `lease`): other callers'
// changes to them are refused, and when the holder goes they are put back
// as they were before the hold. The holder's hold again renews it.
struct HoldRelays {
    std::uint8_t relays = 0;
    bool on = false;
    std::optional<std::chrono::milliseconds> lease;
    friend bool operator==(const HoldRelays&, const HoldRelays&) = default;
};

// Ends its caller's hold on `relays` and puts them back.
struct ReleaseRelays {
    std::uint8_t relays = 0;
    friend bool operator==(const ReleaseRelays&, const ReleaseRelays&) = default;
};

// Refuses every later change to `relays` until they are unlocked, with
// `reason`; kept across a restart of the service.
struct LockRelays {
    std::uint8_t relays = 0;
    std::string reason;
    friend bool operator==(const LockRelays&, const LockRelays&) = default;
};

// Ends the run-time lock on `relays`; a lock the profile sets stays.
struct UnlockRelays {
    std::uint8_t relays = 0;
    friend bool operator==(const UnlockRelays&, const UnlockRelays&) = default;
};

// The one command every door (the command line, MQTT, the service's control
// socket) turns its own text into.
using Command = std::variant<ReadStatus, SwitchRelays, SetByte, SwitchAll, PulseRelay, EndPulse,
                             CycleRelays, HoldRelays, ReleaseRelays, LockRelays, UnlockRelays>;

// Whether carrying out `command` goes through the queue of latches: every
// command but a read, a lock and an unlock, which change no relay.
inline bool Changes(const Command& command) {
    return !std::holds_alternative<ReadStatus>(command) &&
           !std::holds_alternative<LockRelays>(command) &&
           !std::holds_alternative<UnlockRelays>(command);
}

// Whether `command` needs a caller that stays (a hold) or state that
// outlives one program (a run-time lock): only the service keeps them.
inline bool NeedsService(const Command& command) {
    return std::holds_alternative<HoldRelays>(command) ||
           std::holds_alternative<ReleaseRelays>(command) ||
           std::holds_alternative<LockRelays>(command) ||
           std::holds_alternative<UnlockRelays>(command);
}

}  // namespace relayops
