#pragma once

#include <chrono>
#include <string>

#include "bench/service_programs.h"
#include "bench/waited_samples.h"

namespace bench {

// What a backlog of queued commands does to tarnwickd's other work.
struct BacklogFigures {
    int mqtt_commands = 0;
    int socket_clients = 0;
    std::chrono::seconds window{0};
    AtLeast pulse_ms;              // the 500 ms pulse's length on the trace
    AtLeast socket_status_p99_ms;  // a socket `status` to its answer
    AtLeast http_status_p99_ms;    // GET /api/v1/status to its answer's head
    int status_samples = 0;        // of each of the two
};

// For each build in turn: starts its service with HTTP and a Mosquitto of
// its own, on a traced simulated board, starts a 500 ms pulse of relay 8
// through the socket, then queues `mqtt_commands` toggles of relays 1 to 7
// (QoS 1, through the broker) and one toggle from each of `socket_clients`
// socket clients, and for `window` sends a socket `status` and a
// GET /api/v1/status in turns, each once the one before is answered. What
// has not come 2 s after the window closes is reported as over. Throws
// std::runtime_error when a step before the window fails.
SideBySide<BacklogFigures> MeasureBacklog(const std::string& tarnwick, const std::string& baseline,
                                          int mqtt_commands, int socket_clients,
                                          std::chrono::seconds window);

}  // namespace bench
