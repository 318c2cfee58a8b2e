#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "ctl/command_line.h"
#include "ctl/service_client.h"
#include "relayops/relay_status.h"

namespace ctl {

// watch's line for `byte`: the byte, then the relays that are on, each with
// its name when it has one: "0x05 on: 1, 3 (Bench PSU)", "0x00 on: none".
// No newline.
std::string WatchLine(std::uint8_t byte, const relayops::RelayNames& names);

struct WatchEnd {
    bool stopped = false;  // by SIGINT, SIGTERM or SIGHUP: the watch's own end
    std::string error;     // otherwise: why the watch could not go on; empty when
                           // the output could not be written
};

// Asks the service behind `client` to be told of every latch and prints the
// board now, then one line per change of the relay byte (a latch that
// leaves it as it was prints nothing), as WatchLine or, with
// `options.json`, the status JSON, each line flushed. Runs until a stop
// request, the service going away, or output that cannot be written, which
// leaves `out` failed.
WatchEnd Watch(ServiceClient& client, const Options& options, const relayops::RelayNames& names,
               std::ostream& out);

}  // namespace ctl
