#pragma once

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

// Has the service behind `client` carry out `command` and waits for its
// answer; a pulse, which the service runs, also for its `pulse-ended`. A
// signal on `signals` (null for `status`, which catches none) during a
// pulse sends `end-pulse` for its relay and waits for that answer instead;
// during another command the latch is the service's, and its answer is
// still waited for.
ServiceExecution ExecuteThroughService(ServiceClient& client, const relayops::Command& command,
                                       common::TerminationSignals* signals);

}  // namespace ctl
