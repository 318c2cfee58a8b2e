#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "mqtt/topics.h"
#include "relayops/relay_switching.h"

namespace mqtt {

// The longest payload a command may have.
inline constexpr std::size_t kLongestPayload = 64;
inline constexpr std::chrono::milliseconds kLongestPulse{3'600'000};

// <base>/relay/<n>/set with ON, OFF or TOGGLE.
struct SwitchCommand {
    int relay;
    relayops::RelaySwitch how;
    friend bool operator==(const SwitchCommand&, const SwitchCommand&) = default;
};

// <base>/relay/<n>/pulse with a duration in milliseconds.
struct PulseCommand {
    int relay;
    std::chrono::milliseconds duration;
    friend bool operator==(const PulseCommand&, const PulseCommand&) = default;
};

// <base>/set with a whole byte.
struct ByteCommand {
    std::uint8_t byte;
    friend bool operator==(const ByteCommand&, const ByteCommand&) = default;
};

// <prefix>/status with `online`: Home Assistant (re)started.
struct HomeAssistantOnline {
    friend bool operator==(const HomeAssistantOnline&, const HomeAssistantOnline&) = default;
};

// Anything else on <prefix>/status (`offline`): nothing to do, nothing wrong.
struct NothingToDo {
    friend bool operator==(const NothingToDo&, const NothingToDo&) = default;
};

// A message that is not a command; `reason` says why, for the log.
struct RejectedMessage {
    std::string reason;
    friend bool operator==(const RejectedMessage&, const RejectedMessage&) = default;
};

using IncomingMessage = std::variant<SwitchCommand, PulseCommand, ByteCommand, HomeAssistantOnline,
                                     NothingToDo, RejectedMessage>;

// Tells what a message that arrived on `topic` asks for. Any bytes are safe
// input; the reason never quotes the payload, which may be binary.
IncomingMessage ReadIncomingMessage(const Topics& topics, std::string_view topic,
                                    std::string_view payload);

// `text` made fit for one log line: control and non-ASCII bytes become `?`,
// and a long text is cut.
std::string Printable(std::string_view text);

}  // namespace mqtt
