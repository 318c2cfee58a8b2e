/*
 * Summarises samples by sorting a by-value copy, which leaves the caller's vector in its original
 * order.
 */
#include "bench/statistics.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace bench {

double Median(std::vector<double> samples) {
    assert(!samples.empty());
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    if (samples.size() % 2 == 1) {
        return samples[middle];
    }
    // For 1, 3, 7, 9 `middle` is 2, giving (3 + 7) / 2 = 5.
    return (samples[middle - 1] + samples[middle]) / 2.0;
}

double Percentile(std::vector<double> samples, double percent) {
    assert(!samples.empty() && percent > 0.0 && percent <= 100.0);
    std::sort(samples.begin(), samples.end());
    // Ranks count from 1: the 99th percentile of 50 samples has rank ceil(49.5) = 50, index 49,
    // the largest.
    const auto rank =
        static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(samples.size())));
    return samples[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace bench
