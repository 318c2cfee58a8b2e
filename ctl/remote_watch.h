#pragma once

#include <ostream>
#include <string>

#include "ctl/command_line.h"
#include "ctl/http_client.h"

namespace ctl {

// watch through the remote service's event stream (GET /api/v1/events):
// the board now, then a line per change of the relay byte, as on the bench
// (WatchLine, or the status JSON), with the service's names, each line
// flushed. Runs until a stop request (SIGINT, SIGTERM, SIGHUP), the stream
// ending, or output that cannot be written, which leaves `out` failed.
// The error message, or empty.
std::string RemoteWatch(const HttpClient& client, const RemoteService& service,
                        const Options& options, std::ostream& out);

}  // namespace ctl
