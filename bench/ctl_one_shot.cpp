/*
 * Times a one-shot ctl command and an equally long sleep in turns, then takes the medians of both,
 * so a change in the machine's load during the runs falls on the two alike.
 */
#include "bench/ctl_one_shot.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "bench/scratch_folder.h"
#include "bench/statistics.h"
#include "bench/timed_run.h"

namespace bench {

namespace {

// Taken off both commands, so it must match the 0.05 s given to sleep: a run of 52.3 ms counts as
// 2.3 ms.
constexpr double kStrobeTimeMs = 50;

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
        over_ms.push_back(command.ms - kStrobeTimeMs);
        cpu_ms.push_back(command.cpu_ms);
        const RunCost floor = TimeOneRun({"/bin/sleep", "0.05"}, environment);
        floor_over_ms.push_back(floor.ms - kStrobeTimeMs);
        floor_cpu_ms.push_back(floor.cpu_ms);
    }
    return {runs, Median(over_ms), Median(cpu_ms), Median(floor_over_ms), Median(floor_cpu_ms)};
}

}  // namespace bench
