/*
 * Checks when the loop sleeps, what wakes it, and how timers, caught termination signals and
 * misused sources behave. Wakeups() counts returns from the wait, so a loop that spins instead of
 * sleeping is caught by its count, even if the right callbacks ran. Tests that need the loop truly
 * asleep start a second thread, which acts once the loop's thread is blocked in poll. The others
 * use deadlines that are already due or far out of reach, so they need no sleeps of their own.
 */
#include "tarnwickd/event_loop.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/termination_signals.h"
#include "pipe_pair.h"
#include "thread_in_poll.h"

namespace {

using namespace std::chrono_literals;
using tarnwickd::EventLoop;
using testsupport::Pipe;
using Clock = EventLoop::Clock;
using SourceId = EventLoop::SourceId;

// Doubles as a marker: a timer armed this far ahead that fires at all is an error.
constexpr auto kFar = 1h;  // a deadline no test reaches

TEST(EventLoopWait, IdleLoopWakesOnceForTheEarliestTimer) {
    // The far timer in either order, so that neither the first nor the last
    // one armed decides the wait.
    const std::vector<std::vector<std::chrono::milliseconds>> cases = {
        {200ms}, {kFar, 200ms}, {200ms, kFar}};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(testing::Message() << "case " << c);
        const std::vector<std::chrono::milliseconds>& offsets = cases[c];
        EventLoop loop;
        // One start time serves all the timers, so the time spent adding them does not shift one
        // deadline against another.
        const Clock::time_point start = Clock::now();
        std::vector<std::optional<Clock::time_point>> fired(offsets.size());
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const SourceId timer = loop.AddTimer([&, i] {
                fired[i] = Clock::now();
                loop.Exit();
            });
            loop.ArmAt(timer, start + offsets[i]);
        }
        loop.Run();
        // A single wake means that the wait was computed for the 200 ms deadline; a loop that
        // polled at intervals would count more.
        EXPECT_EQ(loop.Wakeups(), 1u);
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            // Only the 200 ms timer may have fired; in the mixed cases the one-hour timer must
            // still be empty.
            ASSERT_EQ(fired[i].has_value(), offsets[i] == 200ms) << "timer " << i;
            if (fired[i]) {
                // Only the lower bound is checked. A busy machine may run the callback late, but
                // never may it run early.
                EXPECT_GE(*fired[i], start + offsets[i]);
            }
        }
    }
}

TEST(EventLoopWait, NothingArmedSleepsUntilThePipeIsWritten) {
    EventLoop loop;
    Pipe pipe;
    // Atomic because the loop's thread increments it while the writer thread reads it.
    std::atomic<int> prepares{0};
    loop.AddPrepare([&] { ++prepares; });
    std::optional<std::uint64_t> woken_after;
    loop.AddFd(pipe.reader(), POLLIN, [&](short) {
        woken_after = loop.Wakeups();
        loop.Exit();
    });
    // Writes once the loop sleeps, or at once should it turn again unasked.
    std::thread writer([&pipe, &prepares, loop_thread = gettid()] {
        // The condition ends the wait early: a second prepare means the loop turned without cause.
        // The writer then fills the pipe anyway, so that Run() ends and the counts below report
        // the failure instead of a hang.
        testsupport::AwaitBlockedInPoll(loop_thread, [&] { return prepares > 1; });
        pipe.Fill();
    });
    loop.Run();
    writer.join();
    EXPECT_EQ(woken_after, 1u);
    // One hook call and one wake make up exactly one turn, which slept until the write.
    EXPECT_EQ(prepares, 1);
}

TEST(EventLoopWait, RunOnceReturnsAtItsLimit) {
    EventLoop loop;
    Pipe pipe;
    bool called = false;
    loop.AddFd(pipe.reader(), POLLIN, [&](short) { called = true; });
    // Armed far ahead, so the limit and not the timer must decide the length of the wait.
    loop.ArmAt(loop.AddTimer([&] { called = true; }), Clock::now() + kFar);
    const Clock::time_point start = Clock::now();
    loop.RunOnce(20ms);
    EXPECT_GE(Clock::now(), start + 20ms);
    EXPECT_EQ(loop.Wakeups(), 1u);
    EXPECT_FALSE(called);
}

// A signal handler takes no captures, so the count has to live at namespace scope. The test resets
// it first, in case it is repeated in one process.
std::atomic<int> interruptions{0};
extern "C" void NoteInterruption(int) {
    ++interruptions;
}

TEST(EventLoopWait, SignalInterruptingTheWaitIsAWake) {
    interruptions = 0;
    struct sigaction action = {};
    action.sa_handler = NoteInterruption;
    sigemptyset(&action.sa_mask);
    struct sigaction previous = {};
    // The handler must be in place before the thread starts: the default action of SIGUSR1 ends
    // the process.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    EventLoop loop;
    std::atomic<bool> returned{false};
    std::thread interrupter([&returned, loop_thread = pthread_self(), tid = gettid()] {
        // The signal goes to the loop's own thread, and only once that thread is blocked; earlier,
        // it would be handled before the wait and interrupt nothing.
        if (testsupport::AwaitBlockedInPoll(tid, [&] { return returned.load(); })) {
            pthread_kill(loop_thread, SIGUSR1);
        }
    });
    // As good as forever: only the interruption can end this wait.
    EXPECT_NO_THROW(loop.RunOnce(24h));
    // Releases the thread if the wait ended before it saw the loop blocked; otherwise the join
    // below could hang.
    returned = true;
    interrupter.join();
    // Put back only after the join, so that no signal from the thread can meet the default action.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(interruptions, 1);
    EXPECT_EQ(loop.Wakeups(), 1u);
}

TEST(EventLoopTimer, FiresOnceAndStaysDisarmed) {
    EventLoop loop;
    int calls = 0;
    loop.ArmAt(loop.AddTimer([&] { ++calls; }), Clock::now());
    loop.RunOnce(0ms);
    loop.RunOnce(0ms);
    EXPECT_EQ(calls, 1);
}

TEST(EventLoopTimer, CallbackMayArmItAgain) {
    EventLoop loop;
    int calls = 0;
    SourceId timer = 0;
    // The id is assigned after the lambda is made, hence the capture by reference and the separate
    // declaration.
    timer = loop.AddTimer([&] {
        ++calls;
        loop.ArmAt(timer, Clock::now());
    });
    loop.ArmAt(timer, Clock::now());
    for (int turn = 0; turn < 3; ++turn) {
        loop.RunOnce(0ms);
    }
    // One call per turn: arming for now inside the callback makes the timer due in the next turn,
    // not again in the same one.
    EXPECT_EQ(calls, 3);
}

// The cases arm twice, or arm and disarm, before any turn. A loop that kept the earlier deadline
// would fire in the first and third case.
TEST(EventLoopTimer, LatestArmingOrDisarmingCounts) {
    struct Case {
        const char* name;
        std::function<void(EventLoop&, SourceId)> set_up;
        bool fires;
    };
    const Case cases[] = {
        {"moved later",
         [](EventLoop& loop, SourceId t) {
             loop.ArmAt(t, Clock::now());
             loop.ArmAt(t, Clock::now() + kFar);
         },
         false},
        {"moved earlier",
         [](EventLoop& loop, SourceId t) {
             loop.ArmAt(t, Clock::now() + kFar);
             loop.ArmAt(t, Clock::now());
         },
         true},
        {"disarmed",
         [](EventLoop& loop, SourceId t) {
             loop.ArmAt(t, Clock::now());
             loop.Disarm(t);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop;
        bool fired = false;
        c.set_up(loop, loop.AddTimer([&] { fired = true; }));
        loop.RunOnce(0ms);
        EXPECT_EQ(fired, c.fires);
    }
}

TEST(EventLoopSignals, CallsBackOnceWithTheCaughtSignal) {
    for (const bool before_adding : {true, false}) {
        SCOPED_TRACE(before_adding ? "caught before adding" : "caught while running");
        // Created before either raise, since SIGTERM would otherwise end the test process.
        common::TerminationSignals signals;
        EventLoop loop;
        if (before_adding) {
            ASSERT_EQ(raise(SIGTERM), 0);
        } else {
            // Raised from a timer, so the signal arrives while the loop is already dispatching,
            // after the source was added below.
            loop.ArmAt(loop.AddTimer([] { ASSERT_EQ(raise(SIGTERM), 0); }), Clock::now());
        }
        std::vector<int> caught;
        loop.AddSignals(signals, [&](int signal) {
            caught.push_back(signal);
            loop.Exit();
        });
        loop.Run();
        // The signals' pipe stays readable; the source must not fire again.
        loop.RunOnce(0ms);
        EXPECT_EQ(caught, std::vector<int>{SIGTERM});
    }
}

TEST(EventLoopErrors, MisusedSourcesAreRefused) {
    EventLoop loop;
    Pipe pipe;
    const SourceId fd = loop.AddFd(pipe.reader(), POLLIN, [](short) {});
    const SourceId timer = loop.AddTimer([] {});
    const SourceId hook = loop.AddPrepare([] {});
    // Each call pairs an id with an operation meant for another kind of source: arming a
    // descriptor, disarming a hook, setting events on a timer.
    EXPECT_THROW(loop.ArmAt(fd, Clock::now()), std::invalid_argument);
    EXPECT_THROW(loop.Disarm(hook), std::invalid_argument);
    EXPECT_THROW(loop.SetFdEvents(timer, POLLIN), std::invalid_argument);
    EXPECT_THROW(loop.AddFd(-1, POLLIN, [](short) {}), std::invalid_argument);

    // The id of a removed source is ignored, however often it is used.
    bool fired = false;
    const SourceId gone = loop.AddTimer([&] { fired = true; });
    loop.Remove(gone);
    loop.Remove(gone);
    // Arming for now would make the timer due in the turn below if the id still led to it; fired
    // shows that it does not.
    loop.ArmAt(gone, Clock::now());

    // A callback cannot turn the loop it is called from.
    bool nested = false;
    // The expectation sits inside the callback, so nested records that it ran at all; without
    // that, a timer that never fired would pass.
    loop.ArmAt(loop.AddTimer([&] {
        nested = true;
        EXPECT_THROW(loop.RunOnce(0ms), std::logic_error);
    }),
               Clock::now());
    loop.RunOnce(0ms);
    EXPECT_TRUE(nested);
    EXPECT_FALSE(fired);
}

}  // namespace
