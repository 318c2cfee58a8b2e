#pragma once

#include <string>

namespace bench {

// What one `tarnwick-ctl on 1` costs beyond its 50 ms strobe.
struct CtlOneShot {
    int runs = 0;
    double median_over_ms = 0;  // spawn to reaped exit, minus the strobe time
    double median_cpu_ms = 0;   // ru_utime + ru_stime
};

// Runs `ctl on 1` `runs` times, one after the other, on a simulated board
// kept in a throw-away file, and times each from the spawn to the reaped
// exit. Throws std::runtime_error when a run fails.
CtlOneShot MeasureCtlOneShot(const std::string& ctl, int runs);

}  // namespace bench
