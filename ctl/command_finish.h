#pragma once

#include <cstdint>
#include <ostream>

#include "common/termination_signals.h"
#include "ctl/command_execution.h"
#include "ctl/command_line.h"
#include "relayops/relay_status.h"

namespace ctl {

// Prints the status after `execution` of the board at `port_address`, whose
// relays have `names`, and says whether a signal on `signals` (null when
// none were caught) ended the program early; the exit code, as one command
// ends whichever way it ran, on the port or through a service.
int Finish(const Invocation& invocation, std::int32_t port_address,
           const relayops::RelayNames& names, const Execution& execution,
           const common::TerminationSignals* signals, std::ostream& out, std::ostream& err);

}  // namespace ctl
