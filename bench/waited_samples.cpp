#include "bench/waited_samples.h"

#include <algorithm>
#include <cassert>

#include "bench/statistics.h"

namespace bench {

AtLeast WaitedSamples::Percentile(double percent) const {
    assert(!samples_.empty());
    std::vector<double> bounds;
    for (const AtLeast& sample : samples_) {
        bounds.push_back(sample.value);
    }
    // Every true latency is at least its bound, so the percentile of the
    // bounds is one of the true percentile; it is the true one unless an
    // unanswered request, which may have taken any longer, sits at or below it.
    const double value = bench::Percentile(std::move(bounds), percent);
    const bool over = std::any_of(samples_.begin(), samples_.end(), [&](const AtLeast& sample) {
        return sample.over && sample.value <= value;
    });
    return {value, over};
}

}  // namespace bench
