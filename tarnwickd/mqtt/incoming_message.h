#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "relayops/board_profile.h"
#include "relayops/command.h"
#include "tarnwickd/mqtt/topics.h"

namespace tarnwickd {

// The longest payload a command may have.
inline constexpr std::size_t kLongestPayload = 64;

// <prefix>/status with `online`: Home Assistant (re)started.
struct HomeAssistantOnline {
    friend bool operator==(const HomeAssistantOnline&, const HomeAssistantOnline&) = default;
};

// Anything else on <prefix>/status (`offline`): nothing to do, nothing wrong.
struct NothingToDo {
    friend bool operator==(const NothingToDo&, const NothingToDo&) = default;
};

// relay/<n>/set without a payload: asks for the relay's state, as relay
// firmware answers a command without a parameter.
struct StateQuery {
    int relay = 0;
    friend bool operator==(const StateQuery&, const StateQuery&) = default;
};

// group/<id>/set without a payload: the same for a group.
struct GroupStateQuery {
    std::string id;
    std::uint8_t relays = 0;
    friend bool operator==(const GroupStateQuery&, const GroupStateQuery&) = default;
};

// A message that is not a command; `reason` says why, for the log.
struct RejectedMessage {
    std::string reason;
    friend bool operator==(const RejectedMessage&, const RejectedMessage&) = default;
};

// A command on the board's topics (relay/<n>/set with ON, OFF or TOGGLE,
// relay/<n>/pulse with milliseconds, relay/<n>/cycle with nothing, PRESS or
// milliseconds, group/<id>/set with ON or OFF, set with a byte), or what
// else came.
using IncomingMessage = std::variant<relayops::Command, StateQuery, GroupStateQuery,
                                     HomeAssistantOnline, NothingToDo, RejectedMessage>;

// Tells what a message that arrived on `topic` asks for, the groups being
// those of `profile`. Any bytes are safe input; the reason never quotes the
// payload, which may be binary.
IncomingMessage ReadIncomingMessage(const Topics& topics, const relayops::BoardProfile& profile,
                                    std::string_view topic, std::string_view payload);

// `text` made fit for one log line: control and non-ASCII bytes become `?`,
// and a long text is cut.
std::string Printable(std::string_view text);

}  // namespace tarnwickd
