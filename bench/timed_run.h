#pragma once

#include <string>
#include <vector>

namespace bench {

// What one run of a command cost, from the spawn to the reaped exit.
struct RunCost {
    double ms = 0;
    double cpu_ms = 0;  // ru_utime + ru_stime
};

// Runs `command` with `environment` added to this one's and times it.
// Throws std::runtime_error, with its output, when it fails or takes over
// 10 s.
RunCost TimeOneRun(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment);

}  // namespace bench
