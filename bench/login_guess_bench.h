#pragma once

#include <chrono>
#include <string>

#include "bench/service_programs.h"
#include "bench/waited_samples.h"

namespace bench {

// What a stream of wrong HTTP logins does to tarnwickd's other doors.
struct LoginGuessFigures {
    int guesses_per_second = 0;
    int rounds = 0;
    AtLeast socket_status_p99_ms;  // a socket `status` to its answer
    AtLeast mqtt_p99_over_ms;      // an MQTT command to its state, minus the strobe
    long guesses_sent = 0;
    long guesses_answered = 0;
};

// For each build in turn: starts its service with HTTP (a users file with
// one yescrypt hash from mkpasswd) and a Mosquitto of its own, sends it
// `guesses_per_second` wrong Basic logins a second from 127.0.0.1, each on a
// connection of its own, and meanwhile runs `rounds` of a socket `status` and
// an MQTT switch command to its state, each once the one before is in, for
// at most `cap`. Throws std::runtime_error when a step before the load fails.
SideBySide<LoginGuessFigures> MeasureLoginGuesses(const std::string& tarnwick,
                                                  const std::string& baseline,
                                                  int guesses_per_second, int rounds,
                                                  std::chrono::seconds cap);

}  // namespace bench
