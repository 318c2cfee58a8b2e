#pragma once

#include <string>

namespace bench {

// What one `tarnwick-ctl on 1` costs beyond its 50 ms strobe, beside the
// floor: a process that does nothing but sleep 50 ms (`sleep 0.05`), timed
// the same way, which is what spawning and reaping cost on this machine.
struct CtlOneShot {
    int runs = 0;
    double median_over_ms = 0;        // spawn to reaped exit, minus the strobe time
    double median_cpu_ms = 0;         // ru_utime + ru_stime
    double floor_median_over_ms = 0;  // the same for `sleep 0.05`
    double floor_median_cpu_ms = 0;
};

// Runs `ctl on 1` and `sleep 0.05` `runs` times each, in turn, ctl on a
// simulated board kept in a throw-away file, and times each from the spawn
// to the reaped exit. Throws std::runtime_error when a run fails.
CtlOneShot MeasureCtlOneShot(const std::string& ctl, int runs);

}  // namespace bench
