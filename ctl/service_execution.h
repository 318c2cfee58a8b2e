#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "common/termination_signals.h"
#include "ctl/command_execution.h"
#include "ctl/service_client.h"
#include "relayops/command.h"

namespace ctl {

struct ServiceExecution {
    Execution execution;  // as Execute reports it, the byte from the service's answer
    std::string error;    // the service refused or failed: the message; `execution` is void
};

// How long a command may wait for its turn in the service's queue when
// --wait does not say.
inline constexpr std::chrono::seconds kDefaultQueueWait{5};

// How a command waits in the service's queue: at most `longest` (the service
// then drops it and says so), and `on_place` hears its place as it moves up.
struct QueueWait {
    std::chrono::milliseconds longest = kDefaultQueueWait;
    std::function<void(std::size_t place)> on_place;
};

// Has the service behind `client` carry out `command` and waits for its
// answer; a pulse or a power cycle, which the service runs, also for its
// `pulse-ended` (`cycle-ended` for each relay), so that the relay is back,
// or on again. A signal on `signals` (null for `status`, which catches
// none) during one sends `end-pulse` for its relays and waits for those
// answers instead; during another command the latch is the service's, and
// its answer is still waited for. A failure is reported only for a command that will not
// run: the service answers a dropped one, and when it does not answer at
// all ctl hangs up, which drops a command that still waits.
ServiceExecution ExecuteThroughService(ServiceClient& client, const relayops::Command& command,
                                       common::TerminationSignals* signals, const QueueWait& wait);

}  // namespace ctl
