#include "relayops/termination_signals.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

bool Readable(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

// How a forked child ended: its exit code, or the signal that killed it.
struct ChildEnd {
    bool exited = false;
    int code = -1;
    int killed_by = 0;
};

// Runs `body` in a forked child that says "ready" on a pipe before its
// `body` blocks, then runs `parent` with the child's pid and waits for it.
ChildEnd RunChild(const std::function<int(int ready_fd)>& body,
                  const std::function<void(pid_t)>& parent) {
    int ready[2];
    if (pipe(ready) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        _exit(body(ready[1]));
    }
    close(ready[1]);
    char byte = 0;
    const bool said_ready = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    EXPECT_TRUE(said_ready) << "the child ended before it was ready";
    if (said_ready) {
        parent(child);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    ChildEnd end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

void SayReady(int ready_fd) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(ready_fd, &byte, 1);
    close(ready_fd);
}

class CaughtSignal : public testing::TestWithParam<int> {};

TEST_P(CaughtSignal, IsNotedAndMakesTheFdReadableInsteadOfEndingTheProcess) {
    relayops::TerminationSignals signals;
    EXPECT_EQ(signals.Received(), std::nullopt);
    EXPECT_FALSE(Readable(signals.ReadyFd()));

    ASSERT_EQ(raise(GetParam()), 0);

    EXPECT_EQ(signals.Received(), GetParam());
    EXPECT_TRUE(Readable(signals.ReadyFd()));
    // It stays readable for whoever looks next.
    EXPECT_TRUE(Readable(signals.ReadyFd()));
    EXPECT_EQ(signals.WaitFor(0ms), GetParam());
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, CaughtSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST(TerminationSignals, KeepsTheFirstSignal) {
    relayops::TerminationSignals signals;
    ASSERT_EQ(raise(SIGHUP), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(signals.Received(), SIGHUP);
}

TEST(TerminationSignals, WaitRunsOutWithoutASignal) {
    relayops::TerminationSignals signals;
    EXPECT_EQ(signals.WaitFor(20ms), std::nullopt);
    EXPECT_EQ(signals.WaitFor(0ms), std::nullopt);
}

TEST(TerminationSignals, OtherSignalsDoNotEndTheWait) {
    // SIGCHLD and SIGALRM interrupt poll(); the wait must go on until ours.
    const ChildEnd end = RunChild(
        [](int ready_fd) {
            struct sigaction alarm_action = {};
            alarm_action.sa_handler = [](int) {};
            sigaction(SIGALRM, &alarm_action, nullptr);
            relayops::TerminationSignals signals;
            SayReady(ready_fd);
            const std::optional<int> got = signals.WaitFor(30s);
            return got ? *got : 100;
        },
        [](pid_t child) {
            kill(child, SIGALRM);
            usleep(20'000);
            kill(child, SIGTERM);
        });
    EXPECT_TRUE(end.exited) << "killed by signal " << end.killed_by;
    EXPECT_EQ(end.code, SIGTERM);
}

TEST(TerminationSignals, WaitEndsWhenAnotherProcessSendsOne) {
    const ChildEnd end = RunChild(
        [](int ready_fd) {
            relayops::TerminationSignals signals;
            SayReady(ready_fd);
            const std::optional<int> got = signals.WaitFor(30s);
            return got ? *got : 100;
        },
        [](pid_t child) { kill(child, SIGINT); });
    EXPECT_TRUE(end.exited) << "killed by signal " << end.killed_by;
    EXPECT_EQ(end.code, SIGINT);
}

TEST(TerminationSignals, InterruptedSystemCallsGoOn) {
    // A child blocked in read(): the signal comes first, the data after it.
    // With SA_RESTART the read returns the data instead of failing with EINTR.
    int data[2];
    ASSERT_EQ(pipe(data), 0);
    const ChildEnd end = RunChild(
        [&data](int ready_fd) {
            close(data[1]);
            relayops::TerminationSignals signals;
            SayReady(ready_fd);
            char byte = 0;
            const ssize_t got = read(data[0], &byte, 1);
            if (got != 1) {
                return errno == EINTR ? 101 : 102;
            }
            return signals.Received() == SIGHUP && byte == 'x' ? 0 : 103;
        },
        [&data](pid_t child) {
            // Give the child time to block in read() before the signal comes.
            usleep(50'000);
            kill(child, SIGHUP);
            usleep(50'000);
            [[maybe_unused]] const ssize_t written = write(data[1], "x", 1);
        });
    close(data[0]);
    close(data[1]);
    EXPECT_TRUE(end.exited) << "killed by signal " << end.killed_by;
    EXPECT_EQ(end.code, 0) << "101: read failed with EINTR";
}

TEST(TerminationSignals, EndingRestoresTheDefaultDisposition) {
    const ChildEnd end = RunChild(
        [](int ready_fd) {
            { relayops::TerminationSignals signals; }
            SayReady(ready_fd);
            raise(SIGTERM);
            return 0;
        },
        [](pid_t) {});
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.killed_by, SIGTERM);
}

volatile std::sig_atomic_t hups_seen_by_the_earlier_handler = 0;

TEST(TerminationSignals, EndingRestoresAnEarlierHandler) {
    struct sigaction earlier = {};
    earlier.sa_handler = [](int) {
        hups_seen_by_the_earlier_handler = hups_seen_by_the_earlier_handler + 1;
    };
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGHUP, &earlier, &before), 0);
    {
        relayops::TerminationSignals signals;
        raise(SIGHUP);
        EXPECT_EQ(signals.Received(), SIGHUP);
    }
    EXPECT_EQ(hups_seen_by_the_earlier_handler, 0);
    raise(SIGHUP);
    EXPECT_EQ(hups_seen_by_the_earlier_handler, 1);
    sigaction(SIGHUP, &before, nullptr);
}

TEST(TerminationSignals, OneInstanceAtATime) {
    {
        relayops::TerminationSignals first;
        EXPECT_THROW(relayops::TerminationSignals second, std::logic_error);
        raise(SIGINT);
        EXPECT_EQ(first.Received(), SIGINT);
    }
    // A later instance starts afresh.
    relayops::TerminationSignals later;
    EXPECT_EQ(later.Received(), std::nullopt);
    EXPECT_FALSE(Readable(later.ReadyFd()));
    raise(SIGTERM);
    EXPECT_EQ(later.Received(), SIGTERM);
}

}  // namespace
