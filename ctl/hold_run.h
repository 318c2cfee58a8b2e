#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ctl/service_client.h"
#include "ctl/service_execution.h"
#include "relayops/command.h"

namespace ctl {

// `hold N on|off -- COMMAND...` through the service behind `client`, in the
// shape of flock and timeout: holds the relays on the one connection, runs
// `program` once the service has latched them, passes SIGINT, SIGTERM,
// SIGHUP and SIGQUIT on to it, then releases them and waits for the answer,
// so that the exit means they are back. Says on `err` when a maximum
// on-time ended the hold while the program ran on. Returns the program's
// status (128+N for signal N, 126 or 127 when it cannot be run), or ctl's
// own: 4 when a rule refused the hold (the program is not run), 1 when the
// service failed before the program ran.
int RunHold(ServiceClient& client, const relayops::HoldRelays& hold,
            const std::vector<std::string>& program, const QueueWait& wait, std::ostream& err);

}  // namespace ctl
