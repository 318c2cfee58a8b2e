#pragma once

#include <string>

namespace bench {

// A socket command's time to its answer, with the state folder kept on
// every latch and without.
struct StateFileFigures {
    int commands = 0;                // for each of the two services
    double kept_median_over_ms = 0;  // command to answer - 50 ms, with a state folder
    double kept_p99_over_ms = 0;
    double bare_median_over_ms = 0;  // the same without one
    double bare_p99_over_ms = 0;
};

// Starts `service` twice on simulated boards of their own, one with
// state-directory set (so that every latch is written through fsync on the
// service's writer thread) and one without, and sends each `commands`
// toggles in turns over its control socket. Throws std::runtime_error when
// any step fails, or the state file is not there afterwards.
StateFileFigures MeasureStateFile(const std::string& service, int commands);

}  // namespace bench
