#pragma once

#include <string>
#include <vector>

namespace bench {

// Medians over the runs of one program.
struct StartupFigures {
    double cpu_seconds = 0;
    double wall_to_paint_seconds = 0;
    double peak_rss_mib = 0;
};

struct StartupComparison {
    int runs = 0;
    StartupFigures tarnwick;
    StartupFigures bare;
};

// Starts the two programs alternately, `runs` times each after one uncounted
// round that warms the page cache, each with `environment` added (the Qt
// platform and what it needs). Alternating, and swapping which goes first
// every round, spreads the machine's noise evenly over both.
StartupComparison CompareStartup(const std::string& tarnwick_program,
                                 const std::string& bare_program,
                                 const std::vector<std::string>& environment, int runs);

}  // namespace bench
