#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// The running children of the harness whose name (comm) is `name`, such as
// the broker, which is not started through MeasuredProcess.
std::vector<pid_t> ChildrenCalled(const std::string& name);

// What the kernel has counted for process `pid` so far.
struct ProcessReading {
    double cpu_ms = 0;        // user plus system, from its CPU clock
    double peak_rss_mib = 0;  // VmHWM
    // Pss of /proc/<pid>/smaps_rollup, now: its RSS with each shared page
    // split among the processes that map it, so that a fleet's add up.
    double proportional_mib = 0;
    double read_kib = 0;     // rchar of /proc/<pid>/io: every byte read, sockets included
    double written_kib = 0;  // wchar
};

// Throws std::runtime_error when the process is gone.
ProcessReading ReadProcess(pid_t pid);

// The number after `key` ("VmHWM:") in a /proc file of "key value" lines.
// Throws std::runtime_error when there is none.
double ProcField(const std::string& path, const std::string& key);

}  // namespace bench
