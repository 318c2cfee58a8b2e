/*
 * Runs one program to its end and turns its resource usage and its printed paint time into a
 * ChildRun. The output is read to its end before the child is reaped, and the paint line is looked
 * for only after a successful exit, so a failure throws with the output gathered until then. The
 * child's number must come from the same clock as SteadyNowNs, since the two are subtracted.
 */
#include "bench/process_run.h"

#include <sys/wait.h>

#include <sstream>
#include <stdexcept>

#include "bench/child_process.h"
#include "bench/first_paint_report.h"
#include "bench/steady_now.h"

namespace bench {

namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The child's stderr shares the pipe, so the report may sit among warnings.
bool FindPaintTime(const std::string& output, std::int64_t& painted_ns) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        // A key without a number after it does not end the search; later lines are still tried.
        if (words >> key && key == kFirstPaintKey && words >> painted_ns) {
            return true;
        }
    }
    return false;
}

}  // namespace

ChildRun RunUntilFirstPaint(const std::string& program, const std::vector<std::string>& environment,
                            std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Taken before the spawn, so that creating and loading the process count towards the time to
    // paint.
    const std::int64_t started_ns = SteadyNowNs();
    ChildProcess child({program}, environment, ChildProcess::Stderr::kWithOutput);
    std::string output;
    if (!child.ReadUntilEnd(output, deadline)) {
        throw std::runtime_error(program + " did not exit within " +
                                 std::to_string(timeout.count()) + " s:\n" + output);
    }
    rusage usage{};
    const int status = child.Wait(usage);
    // The exit code means something only when WIFEXITED holds, so a death by signal is caught
    // first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(program + " failed (wait status " + std::to_string(status) +
                                 "):\n" + output);
    }
    std::int64_t painted_ns = 0;
    if (!FindPaintTime(output, painted_ns)) {
        throw std::runtime_error(program + " exited without reporting its first paint:\n" + output);
    }
    ChildRun run;
    run.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    // A start at 5000000000 ns and a paint at 5250000000 ns give 0.25 s.
    run.wall_to_paint_seconds = static_cast<double>(painted_ns - started_ns) / 1e9;
    return run;
}

}  // namespace bench
