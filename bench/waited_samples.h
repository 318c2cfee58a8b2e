#pragma once

#include <vector>

namespace bench {

// A figure that may be only a lower bound: a scenario whose time ran out
// before the awaited thing came reports "over" what it waited.
struct AtLeast {
    double value = 0;
    bool over = false;  // the true figure is `value` or more
};

// Latencies of requests, some of which may have gone unanswered when a
// scenario's time ran out: each of those is known to be at least as long as
// it had waited.
class WaitedSamples {
public:
    void Answered(double ms) { samples_.push_back({ms, false}); }
    void Unanswered(double waited_ms) { samples_.push_back({waited_ms, true}); }

    bool Empty() const { return samples_.empty(); }
    int Count() const { return static_cast<int>(samples_.size()); }

    // Nearest-rank percentile, as Percentile in statistics.h. Exact when no
    // unanswered request could lie at or below it; otherwise a lower bound,
    // marked over. Must not be called while Empty().
    AtLeast Percentile(double percent) const;

private:
    std::vector<AtLeast> samples_;
};

}  // namespace bench
