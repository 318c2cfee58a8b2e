/*
 * Adds events at made-up times to a 20 second window and compares the count that each Add returns.
 */
#include "tarnwickd/recent_events.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using std::chrono::seconds;

TEST(RecentEvents, OnlyTheEventsWithinTheWindowCount) {
    struct Case {
        const char* name;
        std::vector<int> at_seconds;
        std::vector<std::size_t> counts;
    };
    // In the second case the event at 20 finds the one at 0 exactly 20 seconds old, so only those
    // at 5, 10, 15 and 20 count.
    const std::vector<Case> cases = {
        {"close together they add up", {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5}},
        {"one a whole window old has dropped out", {0, 5, 10, 15, 20}, {1, 2, 3, 4, 4}},
        {"spread out they never add up", {0, 20, 40, 60}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarnwickd::RecentEvents events(seconds(20));
        std::vector<std::size_t> counts;
        for (const int at : c.at_seconds) {
            counts.push_back(events.Add(tarnwickd::RecentEvents::Clock::time_point(seconds(at))));
        }
        EXPECT_EQ(counts, c.counts);
    }
}

}  // namespace
