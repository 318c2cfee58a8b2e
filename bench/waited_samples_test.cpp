#include "bench/waited_samples.h"

#include <gtest/gtest.h>

namespace bench {
namespace {

TEST(WaitedSamples, AnUnansweredRequestAboveThePercentileLeavesItExact) {
    WaitedSamples samples;
    for (int ms = 1; ms <= 199; ++ms) {
        samples.Answered(ms);
    }
    samples.Unanswered(5000);
    const AtLeast p99 = samples.Percentile(99);
    EXPECT_DOUBLE_EQ(p99.value, 198);
    EXPECT_FALSE(p99.over);
}

// A request sent just before the deadline has waited little, but may yet
// take longer than any answered one: the figure is then a lower bound.
TEST(WaitedSamples, AnUnansweredRequestAtOrBelowThePercentileMakesItALowerBound) {
    WaitedSamples samples;
    for (int i = 0; i < 99; ++i) {
        samples.Answered(1);
    }
    samples.Unanswered(0.5);
    const AtLeast p99 = samples.Percentile(99);
    EXPECT_DOUBLE_EQ(p99.value, 1);
    EXPECT_TRUE(p99.over);
}

TEST(WaitedSamples, APercentileOnAnUnansweredRequestIsWhatItWaited) {
    WaitedSamples samples;
    samples.Answered(2);
    samples.Unanswered(9000);
    const AtLeast p99 = samples.Percentile(99);
    EXPECT_DOUBLE_EQ(p99.value, 9000);
    EXPECT_TRUE(p99.over);
}

}  // namespace
}  // namespace bench
