/*
 * Runs the click-to-repaint program as a child and reduces the times it prints to one median. The
 * output is read to its end before the child is reaped, because a child blocked on a full pipe
 * would never exit. The median counts only when the child exited with 0 and one time per click was
 * parsed.
 */
#include "bench/click_to_repaint_run.h"

#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bench/child_process.h"
#include "bench/click_to_repaint_report.h"
#include "bench/statistics.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kTimeout{120};

// Takes a line only if its first word is exactly the key and a number follows, so the standard
// error text mixed into the same pipe is skipped.
std::vector<double> ClickTimes(const std::string& output) {
    std::vector<double> times;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        double ms = 0;
        if (words >> key && key == kClickKey && words >> ms) {
            times.push_back(ms);
        }
    }
    return times;
}

}  // namespace

ClickToRepaint MeasureClickToRepaint(const std::string& program, int clicks) {
    ChildProcess child({program, std::to_string(clicks)},
                       {"QT_QPA_PLATFORM=offscreen", "LPTIO_DRIVER=sim"},
                       ChildProcess::Stderr::kWithOutput);
    std::string output;
    if (!child.ReadUntilEnd(output, std::chrono::steady_clock::now() + kTimeout)) {
        // The throw unwinds `child`, whose destructor kills and reaps the overdue program.
        throw std::runtime_error(program + " did not finish within " +
                                 std::to_string(kTimeout.count()) + " s:\n" + output);
    }
    rusage usage{};
    const int status = child.Wait(usage);
    const std::vector<double> times = ClickTimes(output);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        times.size() != static_cast<std::size_t>(clicks)) {
        throw std::runtime_error(program + " failed or reported " + std::to_string(times.size()) +
                                 " of " + std::to_string(clicks) + " clicks:\n" + output);
    }
    return {clicks, Median(times)};
}

}  // namespace bench
