#include "tarnwickd/event_loop.h"

#include <poll.h>

#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pipe_pair.h"

// Sources that callbacks add, change or remove while the loop dispatches,
// and what a descriptor's callback is told.
namespace {

using namespace std::chrono_literals;
using tarnwickd::EventLoop;
using testsupport::Pipe;
using Clock = EventLoop::Clock;
using SourceId = EventLoop::SourceId;

// Two sources ready in the same turn, each of which cancels the other when
// called: whichever goes first, the other must not be called.
struct CancelCase {
    const char* name;
    std::function<SourceId(EventLoop&, const Pipe&, EventLoop::Callback)> add;
    std::function<void(EventLoop&, SourceId)> cancel;
};

void PrintTo(const CancelCase& c, std::ostream* out) {
    *out << c.name;
}

SourceId AddReadable(EventLoop& loop, const Pipe& pipe, EventLoop::Callback callback) {
    return loop.AddFd(pipe.reader(), POLLIN, [callback](short) { callback(); });
}

SourceId AddDue(EventLoop& loop, const Pipe&, EventLoop::Callback callback) {
    const SourceId timer = loop.AddTimer(std::move(callback));
    loop.ArmAt(timer, Clock::now());
    return timer;
}

class EventLoopCancel : public testing::TestWithParam<CancelCase> {};

TEST_P(EventLoopCancel, SourceCancelledEarlierInTheTurnIsNotCalled) {
    EventLoop loop;
    Pipe pipe;
    pipe.Fill();
    SourceId ids[2] = {0, 0};
    int calls[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        ids[i] = GetParam().add(loop, pipe, [&, i] {
            ++calls[i];
            GetParam().cancel(loop, ids[1 - i]);
        });
    }
    loop.RunOnce(0ms);
    EXPECT_EQ(calls[0] + calls[1], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EventLoopCancel,
    testing::Values(
        CancelCase{"RemovedFd", AddReadable, [](EventLoop& l, SourceId s) { l.Remove(s); }},
        CancelCase{"FdWithoutEvents", AddReadable,
                   [](EventLoop& l, SourceId s) { l.SetFdEvents(s, 0); }},
        CancelCase{"RemovedTimer", AddDue, [](EventLoop& l, SourceId s) { l.Remove(s); }},
        CancelCase{"DisarmedTimer", AddDue, [](EventLoop& l, SourceId s) { l.Disarm(s); }}),
    [](const testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

// Callbacks of one pointer live inside their std::function, so a loop that
// moved or destroyed a running one would have it read freed memory, or the
// capture of the source that took its place.
TEST(EventLoopDispatch, CallbackMayRemoveItself) {
    struct Self {
        EventLoop* loop;
        SourceId id;
        int calls;
    };
    EventLoop loop;
    Pipe pipe;
    pipe.Fill();
    Self self{&loop, 0, 0};
    int other_calls = 0;
    self.id = loop.AddFd(pipe.reader(), POLLIN, [s = &self](short) {
        s->loop->Remove(s->id);
        ++s->calls;
    });
    loop.AddTimer([o = &other_calls] { ++*o; });
    loop.RunOnce(0ms);
    loop.RunOnce(0ms);
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(other_calls, 0);
}

TEST(EventLoopDispatch, CallbackMayAddSources) {
    struct Adder {
        EventLoop* loop;
        int added_calls;
        int adder_calls;
    };
    constexpr int kAdded = 64;  // enough to grow any vector a few times
    EventLoop loop;
    Adder adder{&loop, 0, 0};
    loop.ArmAt(loop.AddTimer([a = &adder] {
        for (int i = 0; i < kAdded; ++i) {
            a->loop->ArmAt(a->loop->AddTimer([a] { ++a->added_calls; }), Clock::now());
        }
        ++a->adder_calls;
    }),
               Clock::now());
    loop.RunOnce(0ms);
    loop.RunOnce(0ms);
    EXPECT_EQ(adder.adder_calls, 1);
    EXPECT_EQ(adder.added_calls, kAdded);
}

TEST(EventLoopDispatch, PrepareHooksRunBeforeEveryWait) {
    EventLoop loop;
    Pipe pipe;
    pipe.Fill();
    // Paused until the hook asks for it, so it is polled only if the hook
    // ran before the wait.
    int reads = 0;
    SourceId reader = 0;
    reader = loop.AddFd(pipe.reader(), 0, [&](short) {
        ++reads;
        loop.SetFdEvents(reader, 0);
    });
    std::vector<std::uint64_t> seen;
    loop.AddPrepare([&] {
        seen.push_back(loop.Wakeups());
        loop.SetFdEvents(reader, POLLIN);
    });
    for (int turn = 0; turn < 3; ++turn) {
        loop.RunOnce(0ms);
    }
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(reads, 3);
}

TEST(EventLoopDispatch, QuitEndsRunAfterTheWholeTurn) {
    EventLoop loop;
    int calls = 0;
    for (int i = 0; i < 2; ++i) {
        loop.ArmAt(loop.AddTimer([&] {
            ++calls;
            loop.Exit();
        }),
                   Clock::now());
    }
    loop.Run();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(loop.Wakeups(), 1u);

    // A later Run turns again until its own Quit.
    loop.ArmAt(loop.AddTimer([&] {
        ++calls;
        loop.Exit();
    }),
               Clock::now());
    loop.Run();
    EXPECT_EQ(calls, 3);
}

TEST(EventLoopFd, CallbackGetsWhatPollFound) {
    struct Case {
        const char* name;
        std::function<int(Pipe&)> set_up;  // the descriptor to watch
        short events;
        short expected;  // 0: not called
    };
    const Case cases[] = {
        {"data",
         [](Pipe& p) {
             p.Fill();
             return p.reader();
         },
         POLLIN, POLLIN},
        {"writer gone",
         [](Pipe& p) {
             p.CloseWriter();
             return p.reader();
         },
         POLLIN, POLLHUP},
        {"room to write", [](Pipe& p) { return p.writer(); }, POLLOUT, POLLOUT},
        {"nothing to read", [](Pipe& p) { return p.reader(); }, POLLIN, 0},
        {"paused",
         [](Pipe& p) {
             p.CloseWriter();
             return p.reader();
         },
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop;
        Pipe pipe;
        std::vector<short> got;
        loop.AddFd(c.set_up(pipe), c.events, [&](short revents) { got.push_back(revents); });
        loop.RunOnce(0ms);
        if (c.expected == 0) {
            EXPECT_TRUE(got.empty());
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0] & c.expected, c.expected);
        }
    }
}

}  // namespace
