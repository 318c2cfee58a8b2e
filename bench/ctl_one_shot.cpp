#include "bench/ctl_one_shot.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "bench/child_process.h"
#include "bench/scratch_folder.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"

namespace bench {

namespace {

constexpr double kStrobeTimeMs = 50;
constexpr std::chrono::seconds kRunTimeout{10};

double Milliseconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

struct RunCost {
    double over_ms;
    double cpu_ms;
};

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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(command[0] + " failed (wait status " + std::to_string(status) +
                                 "):\n" + output);
    }
    return {static_cast<double>(ended_ns - started_ns) / 1e6 - kStrobeTimeMs,
            Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime)};
}

}  // namespace

CtlOneShot MeasureCtlOneShot(const std::string& ctl, int runs) {
    const ScratchFolder folder;
    const std::vector<std::string> environment = {
        "LPTIO_DRIVER=sim", "LPTIO_SIM_FILE=" + (folder.Path() / "board").string()};
    std::vector<double> over_ms;
    std::vector<double> cpu_ms;
    std::vector<double> floor_over_ms;
    std::vector<double> floor_cpu_ms;
    for (int run = 0; run < runs; ++run) {
        const RunCost command = TimeOneRun({ctl, "on", "1"}, environment);
        over_ms.push_back(command.over_ms);
        cpu_ms.push_back(command.cpu_ms);
        const RunCost floor = TimeOneRun({"/bin/sleep", "0.05"}, environment);
        floor_over_ms.push_back(floor.over_ms);
        floor_cpu_ms.push_back(floor.cpu_ms);
    }
    return {runs, Median(over_ms), Median(cpu_ms), Median(floor_over_ms), Median(floor_cpu_ms)};
}

}  // namespace bench
