/*
 * Drives a real EventLoop through its deferred callbacks, priorities, exit hooks and signal
 * sources. Callbacks count their calls or append to a list, and the tests turn the loop by RunOnce
 * or Run and compare the result. Where a source must keep the loop from sleeping, the wait allowed
 * is much longer than the time accepted, so a missed wake fails the timing check.
 */
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipe_pair.h"
#include "tarnwickd/event_loop.h"

// The defer, exit and signal sources, and the order priorities give.
namespace {

using namespace std::chrono_literals;
using tarnwickd::EventLoop;
using testsupport::Pipe;
using Clock = EventLoop::Clock;

TEST(EventLoopDefer, RunsOnceOnTheNextTurnWithoutWaiting) {
    EventLoop loop;
    int calls = 0;
    // Adding a defer only registers it; nothing runs until Defer() asks for it.
    const auto defer = loop.AddDefer([&] { ++calls; });
    loop.RunOnce(0ms);
    EXPECT_EQ(calls, 0) << "a defer not asked for ran";
    loop.Defer(defer);
    loop.Defer(defer);  // asked twice before the turn: once
    const auto before = Clock::now();
    loop.RunOnce(10s);  // would wait the whole limit if the defer did not count
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_EQ(calls, 1);
    loop.RunOnce(0ms);
    EXPECT_EQ(calls, 1) << "a defer is one-shot";
}

TEST(EventLoopDefer, ADeferAskedForByItsOwnCallbackWaitsForTheNextTurn) {
    EventLoop loop;
    int calls = 0;
    EventLoop::SourceId defer = 0;
    // The callback captures the id by reference, because AddDefer returns it only after the lambda
    // has been built.
    defer = loop.AddDefer([&] {
        ++calls;
        loop.Defer(defer);
    });
    loop.Defer(defer);
    // Were the new request served in the same turn, the callback would keep asking and this call
    // would not return.
    loop.RunOnce(0ms);
    EXPECT_EQ(calls, 1);
    loop.RunOnce(0ms);
    EXPECT_EQ(calls, 2);
}

TEST(EventLoopPriority, ReadySourcesRunLowestNumberFirstThenInTheOrderAdded) {
    EventLoop loop;
    Pipe pipe;
    pipe.Fill();
    std::vector<std::string> order;
    const auto fd = loop.AddFd(pipe.reader(), POLLIN, [&](short) { order.push_back("fd"); });
    const auto timer = loop.AddTimer([&] { order.push_back("timer"); });
    const auto defer = loop.AddDefer([&] { order.push_back("defer"); });
    const auto late = loop.AddDefer([&] { order.push_back("late defer"); });
    loop.ArmAt(timer, Clock::now());
    loop.Defer(defer);
    loop.Defer(late);
    // Sources start at priority 0, between the two set here: timer -10, both defers 0, fd 5. The
    // fd was added first yet runs last, and the equal defers keep their order of adding.
    loop.SetPriority(timer, -10);
    loop.SetPriority(fd, 5);
    loop.RunOnce(0ms);
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "defer", "late defer", "fd"}));
}

TEST(EventLoopExit, HooksRunOnceByPriorityAfterTheTurnOfExit) {
    EventLoop loop;
    std::vector<std::string> order;
    const auto first = loop.AddExit([&] { order.push_back("second"); });
    const auto second = loop.AddExit([&] { order.push_back("first"); });
    // Moves the hook added last to the front, so the order seen cannot come from the order of
    // adding.
    loop.SetPriority(second, -1);
    (void)first;
    const auto defer = loop.AddDefer([&] {
        order.push_back("turn");
        loop.Exit();
    });
    loop.Defer(defer);
    loop.Run();
    EXPECT_EQ(order, (std::vector<std::string>{"turn", "first", "second"}));
    // A later run does not call them again.
    loop.Defer(defer);
    loop.Run();
    // The first run left three entries; the second adds only its own turn, making 4. Repeated
    // hooks would make it 6.
    EXPECT_EQ(order.size(), 4U);
}

TEST(EventLoopExit, ExitFromAPrepareHookDoesNotWait) {
    EventLoop loop;
    loop.AddPrepare([&] { loop.Exit(); });
    const auto before = Clock::now();
    loop.Run();  // nothing else is due: it would wait for ever
    EXPECT_LT(Clock::now() - before, 5s);
}

TEST(EventLoopSignal, EachSignalIsDeliveredFromTheLoopAndUnblockedWhenRemoved) {
    EventLoop loop;
    std::vector<int> caught;
    const auto source = loop.AddSignal(SIGUSR1, [&](const signalfd_siginfo& info) {
        caught.push_back(static_cast<int>(info.ssi_signo));
    });
    // Blocked now: the default action (the end of the process) cannot run.
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    // Standard signals do not queue: a second SIGUSR1 merges with one still pending. The checks
    // therefore ask for at least one delivery, not two.
    ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
    while (caught.empty()) {
        loop.RunOnce(5s);
    }
    EXPECT_EQ(caught.front(), SIGUSR1);
    loop.Remove(source);
    sigset_t blocked;
    // With a null set, sigprocmask changes nothing and only reports the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, SIGUSR1)) << "the signal stays blocked after its source";
}

}  // namespace
