#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// What the kernel accounted for one child, /usr/bin/time style, and when it
// said its window had been painted.
struct ChildRun {
    double cpu_seconds = 0;            // ru_utime + ru_stime from wait4
    double peak_rss_mib = 0;           // ru_maxrss from wait4
    double wall_to_paint_seconds = 0;  // spawn to the end of the first paint
};

// Runs `program` with the harness's environment plus `environment`
// ("NAME=value", overriding), reads its output until it exits and reaps it
// with wait4. Throws std::runtime_error, with the child's output, when it
// reports no first paint, exits unsuccessfully or outlives `timeout` (then it
// is killed).
ChildRun RunUntilFirstPaint(const std::string& program, const std::vector<std::string>& environment,
                            std::chrono::seconds timeout);

}  // namespace bench
