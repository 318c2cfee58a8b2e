/*
 * Checks that a blocking call is cut off at its time limit and that a call which returns in time
 * keeps its own result. The call is a read on a pipe whose write end the fixture keeps open, so an
 * empty pipe blocks instead of reporting end of file.
 */
#include "lptio/bounded_call.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using std::chrono::milliseconds;

// A pipe whose read end blocks: nothing is ever written to it.
class BoundedCallTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(fds), 0); }
    void TearDown() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // Gives 0 for a byte read and a negative errno for a failure, so a read broken off by a signal
    // comes back as -EINTR.
    int BlockingRead() {
        char byte = 0;
        return ::read(fds[0], &byte, 1) < 0 ? -errno : 0;
    }

    // TearDown runs even if SetUp failed; close then gets -1 and merely returns an error.
    int fds[2] = {-1, -1};
};

TEST_F(BoundedCallTest, ACallThatWouldBlockForeverEndsAfterTheLimitAsATimeout) {
    struct sigaction handler_before {};
    ::sigaction(SIGALRM, nullptr, &handler_before);
    sigset_t mask_before;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lptio::CallWithin(milliseconds(30), [&] { return BlockingRead(); }), -ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(30));

    // SIGALRM's handling and this thread's mask are as they were.
    struct sigaction handler_after {};
    ::sigaction(SIGALRM, nullptr, &handler_after);
    EXPECT_EQ(handler_after.sa_handler, handler_before.sa_handler);
    sigset_t mask_after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    EXPECT_EQ(sigismember(&mask_after, SIGALRM), sigismember(&mask_before, SIGALRM));
    sigset_t pending;
    ::sigpending(&pending);
    // An alarm left pending would strike as soon as the signal is unblocked.
    EXPECT_EQ(sigismember(&pending, SIGALRM), 0);
}

TEST_F(BoundedCallTest, ACallThatReturnsKeepsItsResult) {
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    EXPECT_EQ(lptio::CallWithin(milliseconds(5000), [&] { return BlockingRead(); }), 0);
    EXPECT_EQ(lptio::CallWithin(milliseconds(5000), [] { return -EBADF; }), -EBADF);
}

}  // namespace
