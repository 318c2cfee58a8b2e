#pragma once

#include <chrono>
#include <string>

#include "bench/service_programs.h"
#include "bench/waited_samples.h"

namespace bench {

// What connections that never finish their request do to the next client.
struct SlowlorisFigures {
    int connections = 0;
    int held_open = 0;  // of them, still open when the fresh client came
    AtLeast fresh_answer_ms;
};

// For each build in turn: starts its service with HTTP on 127.0.0.1, opens
// `connections` connections from 127.0.0.1 that each send a request line and
// then one more header line every two seconds, and once each has dribbled
// once, connects a fresh client from 127.0.0.2 and times its GET
// /api/v1/status from the connect to the answer's head, for at most `cap`
// (a connection closed without an answer is made again at once, as a
// browser would). Throws std::runtime_error when the service cannot start.
SideBySide<SlowlorisFigures> MeasureSlowloris(const std::string& tarnwick,
                                              const std::string& baseline, int connections,
                                              std::chrono::seconds cap);

}  // namespace bench
