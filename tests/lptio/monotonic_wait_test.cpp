/*
 * Checks that a wait in milliseconds becomes a sleep to one fixed deadline, repeated unchanged
 * after a signal.
 */
#include "lptio/monotonic_wait.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "fake_system_calls.h"

namespace {

TEST(MonotonicWait, SleepsToOneDeadlineMillisecondsAhead) {
    lptiotest::FakeSystemCalls system;
    const std::int64_t start = system.now_ns;
    lptio::WaitMilliseconds(system, 50);
    EXPECT_EQ(system.sleep_deadlines, std::vector<std::int64_t>{start + 50'000'000});
}

TEST(MonotonicWait, SignalsDoNotShortenOrStretchTheWait) {
    lptiotest::FakeSystemCalls system;
    // The fake clock stands still for both interrupted sleeps and reaches the deadline on the
    // third.
    system.sleep_results = {EINTR, EINTR, 0};
    const std::int64_t deadline = system.now_ns + 50'000'000;
    lptio::WaitMilliseconds(system, 50);
    // Every retry aims at the first deadline, not at another 50 ms.
    EXPECT_EQ(system.sleep_deadlines, (std::vector<std::int64_t>{deadline, deadline, deadline}));
}

}  // namespace
