#pragma once

#include <vector>

namespace bench {

// The middle value (the mean of the two middle ones for an even count).
// `samples` must not be empty.
double Median(std::vector<double> samples);

// Nearest-rank percentile, 0 < `percent` <= 100: the smallest sample that at
// least `percent` % of all samples do not exceed. `samples` must not be empty.
double Percentile(std::vector<double> samples, double percent);

}  // namespace bench
