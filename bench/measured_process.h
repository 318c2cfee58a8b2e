#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/child_process.h"

namespace bench {

// A long-running child whose CPU time and peak RSS are read while it runs,
// which needs its process id: a shell prints its own and then becomes the
// program, so the pid is the program's. Output and stderr share one pipe.
class MeasuredProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    MeasuredProcess(const std::vector<std::string>& argv,
                    const std::vector<std::string>& environment);

    // Reads output until a complete line starting with `prefix`; throws
    // std::runtime_error, with the output so far, when `timeout` passes first.
    void AwaitLine(const std::string& prefix, std::chrono::seconds timeout);

    // User plus system time so far, from the kernel's per-process CPU clock:
    // nanosecond resolution, where /proc/<pid>/stat counts 10 ms ticks.
    double CpuMs() const;

    // VmHWM from /proc/<pid>/status: the most RAM the program has held.
    double PeakRssMib() const;

    // voluntary_ctxt_switches from /proc/<pid>/status: how often the program
    // went to sleep, so between two readings how often it woke.
    long VoluntarySwitches() const;

    // Sends SIGTERM and reaps the program; throws std::runtime_error, with
    // its output, unless it exits with status 0 within `timeout`.
    void StopCleanly(std::chrono::seconds timeout);

    const std::string& Output() const { return output_; }

private:
    // A number from /proc/<pid>/status, `key` with its colon.
    double StatusField(const std::string& key) const;

    ChildProcess child_;
    std::string output_;
    pid_t pid_ = -1;
};

}  // namespace bench
