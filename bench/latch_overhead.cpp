/*
 * Benchmarks a relay toggle and its latch through the same controller and driver code over three
 * backends, so the figures can be set side by side. Each benchmark is registered under a name,
 * Google Benchmark runs them and hands the results to a collector, and the same names then fetch
 * the medians.
 */
#include "bench/latch_overhead.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/stubbed_system_calls.h"
#include "board/relay_controller.h"
#include "lptio/port_driver.h"
#include "lptio/ppdev_backend.h"
#include "lptio/raw_io_backend.h"
#include "lptio/simulated_board.h"

namespace bench {

namespace {

constexpr int kRepetitions = 20;
constexpr double kSecondsPerRepetition = 0.02;

std::shared_ptr<lptio::PortBackend> MakeBackend(lptio::BackendKind kind,
                                                const std::shared_ptr<StubbedSystemCalls>& system) {
    switch (kind) {
        case lptio::BackendKind::kSimulated:
            return std::make_shared<lptio::SimulatedBoard>();
        case lptio::BackendKind::kPpdev: {
            auto ppdev = std::make_shared<lptio::PpdevBackend>(system, std::cerr);
            ppdev->Adopt(static_cast<std::uint32_t>(board::RelayController::kDefaultPortAddress),
                         "/dev/parport0", StubbedSystemCalls::kDeviceFd);
            return ppdev;
        }
        case lptio::BackendKind::kRawIo:
            return lptio::BindRawIo(system).backend;
    }
    // The switch has no default label, so a compiler's switch warning can name an enumerator left
    // out; this throw is for a value that matches no case.
    throw std::logic_error("unknown backend");
}

void LatchWithoutWait(benchmark::State& state, lptio::BackendKind kind) {
    // The driver and the backends that make system calls share one stub. Everything down to
    // StartUp lies outside the timed loop.
    auto system = std::make_shared<StubbedSystemCalls>();
    lptio::PortDriver driver(MakeBackend(kind, system), system);
    board::RelayController controller(driver);
    controller.StartUp();
    for (auto _ : state) {
        // Flipping relay 1 on each pass keeps a latch from repeating the state before it; the
        // toggle's own cost is part of the figure.
        controller.ToggleRelay(1);
        controller.LatchRelayState();
    }
}

// Keeps the median of each benchmark's repetitions and prints nothing, so
// the figures reach the one table only.
class MedianCollector : public benchmark::BenchmarkReporter {
public:
    // Returning false would make the library skip the benchmarks.
    bool ReportContext(const Context&) override { return true; }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // An error is only noted here and thrown by MedianOf after the run. As errors_ is
            // shared, one failed benchmark withholds the medians of all three.
            if (run.error_occurred) {
                errors_ += run.benchmark_name() + ": " + run.error_message + "\n";
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // function_name is the registered name without suffixes such as "/repeats:20", so
                // MedianOf finds it by the string given to Register. The time is per iteration, in
                // the unit set there.
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }

    // Throws std::runtime_error when the benchmark failed or never ran.
    double MedianOf(const std::string& name) const {
        const auto found = medians_.find(name);
        if (!errors_.empty() || found == medians_.end()) {
            throw std::runtime_error("latch benchmark " + name + " gave no median:\n" + errors_);
        }
        return found->second;
    }

private:
    std::map<std::string, double> medians_;
    std::string errors_;
};

void Register(const char* name, lptio::BackendKind kind) {
    benchmark::RegisterBenchmark(name, LatchWithoutWait, kind)
        ->Repetitions(kRepetitions)
        ->MinTime(kSecondsPerRepetition)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

LatchOverhead MeasureLatchOverhead() {
    Register("latch_simulated", lptio::BackendKind::kSimulated);
    Register("latch_ppdev", lptio::BackendKind::kPpdev);
    Register("latch_raw_io", lptio::BackendKind::kRawIo);
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    // Registrations are global to the process; left in place, they would run again beside the new
    // ones on a second call.
    benchmark::ClearRegisteredBenchmarks();
    return {collector.MedianOf("latch_simulated"), collector.MedianOf("latch_ppdev"),
            collector.MedianOf("latch_raw_io")};
}

}  // namespace bench
