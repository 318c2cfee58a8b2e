#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "relayops/board_profile.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/mqtt/broker_link.h"
#include "tarnwickd/mqtt/topics.h"

namespace common {
class TerminationSignals;
}

namespace tarnwickd {

// Clears every discovery config of the board with `profile` (its supplies'
// buttons, its groups' switches) from the broker: an empty
// retained message on each, which ends the broker's retained copy and makes
// Home Assistant drop the entity. `link` is configured, not serving and not
// started; the removal turns `loop` itself. Waits at most `connect_limit`
// for the connection, then at most `acknowledge_limit` for the broker's
// acknowledgements, and disconnects. Returns what went wrong, or nothing
// once the broker has taken every one.
std::optional<std::string> RemoveDiscovery(EventLoop& loop, BrokerLink& link, const Topics& topics,
                                           common::TerminationSignals& signals,
                                           std::chrono::milliseconds connect_limit,
                                           std::chrono::milliseconds acknowledge_limit,
                                           const relayops::BoardProfile& profile = {});

}  // namespace tarnwickd
