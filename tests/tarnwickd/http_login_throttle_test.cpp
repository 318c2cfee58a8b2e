#include "tarnwickd/http/login_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarnwickd::LoginThrottle;
using namespace std::chrono_literals;

class HttpLoginThrottle : public testing::Test {
protected:
    void Fail(const std::string& client, int times) {
        for (int attempt = 0; attempt < times; ++attempt) {
            ASSERT_FALSE(throttle_.Wait(client)) << client << " attempt " << attempt;
            throttle_.Attempt(client);
        }
    }

    LoginThrottle::Clock::time_point now_{};
    LoginThrottle throttle_{[this] { return now_; }};
};

TEST_F(HttpLoginThrottle, FiveFailuresInAMinuteHoldTheAddressUntilTheFirstIsAMinuteOld) {
    Fail("192.0.2.7", 4);
    now_ += 20s;
    Fail("192.0.2.7", 1);
    EXPECT_EQ(throttle_.Wait("192.0.2.7"), 40s);
    EXPECT_FALSE(throttle_.Wait("192.0.2.8")) << "another address is held too";
    now_ += 39s + 500ms;
    EXPECT_EQ(throttle_.Wait("192.0.2.7"), 1s) << "the wait is rounded up";
    now_ += 500ms;
    // The first four are a minute old: four more, and the one of 20 s ago
    // holds the address again.
    Fail("192.0.2.7", 4);
    EXPECT_EQ(throttle_.Wait("192.0.2.7"), 20s);
}

TEST_F(HttpLoginThrottle, AttemptsUnderWayCountAndASuccessIsTakenBack) {
    // Five guesses at once: each counts from its start, not its verdict.
    Fail("192.0.2.7", 5);
    EXPECT_TRUE(throttle_.Wait("192.0.2.7"));
    throttle_.Succeeded("192.0.2.7");
    EXPECT_FALSE(throttle_.Wait("192.0.2.7"));
}

TEST_F(HttpLoginThrottle, ManyAddressesForgetTheQuietestFirst) {
    Fail("198.51.100.1", 5);
    now_ += 1s;
    for (std::size_t client = 0; client < LoginThrottle::kMostClients; ++client) {
        throttle_.Attempt("10.0.0." + std::to_string(client));
    }
    EXPECT_FALSE(throttle_.Wait("198.51.100.1"));
    EXPECT_FALSE(throttle_.Wait("10.0.0.0"));
    Fail("10.0.0.1", 4);
    EXPECT_TRUE(throttle_.Wait("10.0.0.1")) << "a recent address was forgotten";
}

}  // namespace
