#pragma once

#include <string>

#include "bench/service_programs.h"

namespace bench {

// What tarnwickd's control socket costs, on the simulated board without a
// broker.
struct ServiceSocketFigures {
    int runs = 0;
    double ctl_median_over_ms = 0;       // `tarnwick-ctl on 1` through it, spawn to exit - 50 ms
    double claiming_median_over_ms = 0;  // the same ctl claiming a port of its own
    int commands = 0;
    double watch_median_over_ms = 0;  // a socket command to the watch line, minus 50 ms
    double watch_p99_over_ms = 0;
    int watchers = 0;
    double peak_rss_mib = 0;  // VmHWM with `watchers` watch clients after the commands
};

// Starts both builds' services, each on a simulated board in a throw-away
// folder, and runs in turns, `runs` times: each build's `tarnwick-ctl on 1`
// claiming a board of its own, then through its service. Then sends
// `commands` toggles to each service in turn from one socket client while
// another watches, then connects `watchers` watch clients to each and reads
// its peak RSS. Throws std::runtime_error when any step fails.
SideBySide<ServiceSocketFigures> MeasureServiceSocket(const ServicePrograms& tarnwick,
                                                      const ServicePrograms& baseline, int runs,
                                                      int commands, int watchers);

}  // namespace bench
