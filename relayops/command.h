#pragma once

#include <chrono>
#include <cstdint>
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

// The one command every door (the command line, MQTT, the service's control
// socket) turns its own text into.
using Command = std::variant<ReadStatus, SwitchRelays, SetByte, SwitchAll, PulseRelay, EndPulse>;

// Whether carrying out `command` latches.
inline bool Changes(const Command& command) {
    return !std::holds_alternative<ReadStatus>(command);
}

}  // namespace relayops
