/*
 * Runs two programs to their first paint in interleaved rounds and reduces each one's runs to
 * medians. Every counted run adds one value to each of the three vectors in its program's Samples,
 * which are summarised only after the last round. Since Median needs a sample, `runs` must be at
 * least 1.
 */
#include "bench/startup_comparison.h"

#include <chrono>

#include "bench/process_run.h"
#include "bench/statistics.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kRunTimeout{60};

struct Samples {
    std::vector<double> cpu, wall, rss;

    void Add(const ChildRun& run) {
        cpu.push_back(run.cpu_seconds);
        wall.push_back(run.wall_to_paint_seconds);
        rss.push_back(run.peak_rss_mib);
    }

    // Each median is taken on its own, so the three figures may come from different runs.
    StartupFigures Medians() const { return {Median(cpu), Median(wall), Median(rss)}; }
};

}  // namespace

StartupComparison CompareStartup(const std::string& tarnwick_program,
                                 const std::string& bare_program,
                                 const std::vector<std::string>& environment, int runs) {
    RunUntilFirstPaint(tarnwick_program, environment, kRunTimeout);
    RunUntilFirstPaint(bare_program, environment, kRunTimeout);
    Samples tarnwick, bare;
    for (int round = 0; round < runs; ++round) {
        // Round 0 starts with tarnwick, round 1 with bare, and so on; an even `runs` gives both
        // the first place equally often.
        if (round % 2 == 0) {
            tarnwick.Add(RunUntilFirstPaint(tarnwick_program, environment, kRunTimeout));
            bare.Add(RunUntilFirstPaint(bare_program, environment, kRunTimeout));
        } else {
            bare.Add(RunUntilFirstPaint(bare_program, environment, kRunTimeout));
            tarnwick.Add(RunUntilFirstPaint(tarnwick_program, environment, kRunTimeout));
        }
    }
    return {runs, tarnwick.Medians(), bare.Medians()};
}

}  // namespace bench
