#pragma once

#include <string>

namespace bench {

// What tarnwickd's control socket costs, on the simulated board without a
// broker.
struct ServiceSocketFigures {
    int runs = 0;
    double ctl_median_over_ms = 0;  // `tarnwick-ctl on 1` through it, spawn to exit - 50 ms
    int commands = 0;
    double watch_median_over_ms = 0;  // a socket command to the watch line, minus 50 ms
    double watch_p99_over_ms = 0;
    int watchers = 0;
    double peak_rss_mib = 0;  // VmHWM with `watchers` watch clients after the commands
};

// Starts `service` on a simulated board in a throw-away folder, runs
// `tarnwick-ctl on 1` through it `runs` times, then sends `commands` toggles
// from one socket client while another watches, then connects `watchers`
// watch clients and reads the service's peak RSS. Throws
// std::runtime_error when any step fails.
ServiceSocketFigures MeasureServiceSocket(const std::string& service, const std::string& ctl,
                                          int runs, int commands, int watchers);

}  // namespace bench
