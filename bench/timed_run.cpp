/*
 * Times one child process from just before its spawn until it is reaped, and takes its CPU time
 * from the rusage that the wait fills in. The output is read to its end before the wait, so the
 * child cannot stall on unread output. That output also goes into the error text.
 */
#include "bench/timed_run.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>

#include "bench/child_process.h"
#include "bench/steady_now.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kRunTimeout{10};

double Milliseconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

}  // namespace

RunCost TimeOneRun(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment) {
    const std::int64_t started_ns = SteadyNowNs();
    ChildProcess child(command, environment, ChildProcess::Stderr::kWithOutput);
    std::string output;
    if (!child.ReadUntilEnd(output, std::chrono::steady_clock::now() + kRunTimeout)) {
        throw std::runtime_error(command[0] + " did not exit within 10 s:\n" + output);
    }
    rusage usage{};
    const int status = child.Wait(usage);
    const std::int64_t ended_ns = SteadyNowNs();
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED comes first; death by a
    // signal fails too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command[0] + " failed (wait status " + std::to_string(status) +
                                 "):\n" + output);
    }
    return {static_cast<double>(ended_ns - started_ns) / 1e6,
            Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime)};
}

}  // namespace bench
