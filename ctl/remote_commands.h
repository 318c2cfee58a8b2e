#pragma once

#include <ostream>

#include "ctl/command_line.h"
#include "ctl/http_client.h"

namespace ctl {

// Has the remote service carry out `invocation`'s command through its one
// grammar (POST /api/v1/commands) and prints what ctl prints for it on the
// bench: a pulse or a power cycle is waited for until its relays are back,
// and ended early on a signal. A rule's refusal (409) and a role's (403) are
// a refusal, as on the control socket. Returns the exit code.
int RunRemoteCommand(const HttpClient& client, const RemoteService& service,
                     const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace ctl
