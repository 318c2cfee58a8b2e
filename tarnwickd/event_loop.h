#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct signalfd_siginfo;

namespace common {
class TerminationSignals;
}

namespace tarnwickd {

// The program's one loop, in the shape of sd-event: it owns the wait
// (poll) and dispatches to sources, each a file descriptor, a timer, a
// defer ("next turn"), a prepare hook, the termination signals or an exit
// hook, with one callback. It knows nothing of the doors or of the board.
// Single-threaded; callbacks may add, change and remove sources (their own
// included) while it dispatches.
//
// Every source has a priority, 0 unless set: of the sources ready in one
// turn, the lower number is dispatched first, and sources of one priority
// in the order they were added. Prepare and exit hooks run in that order
// too.
class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using SourceId = std::uint64_t;  // never 0, never reused
    using FdCallback = std::function<void(short revents)>;
    using Callback = std::function<void()>;
    using Priority = int;
    static constexpr Priority kDefaultPriority = 0;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Watches `fd` for `events` (POLLIN, POLLOUT); `callback` gets the
    // revents, POLLERR and POLLHUP included. Events 0 pauses the source, so
    // that a hung-up descriptor nobody wants cannot spin the loop. The loop
    // never closes `fd`.
    SourceId AddFd(int fd, short events, FdCallback callback);
    void SetFdEvents(SourceId source, short events);

    // A one-shot timer, disarmed until ArmAt; it disarms itself before its
    // callback runs, which may arm it again.
    SourceId AddTimer(Callback callback);
    void ArmAt(SourceId timer, Clock::time_point when);
    void Disarm(SourceId timer);

    // A one-shot source for the next turn, disarmed until Defer: the wait
    // of a turn with a deferred source does not block.
    SourceId AddDefer(Callback callback);
    void Defer(SourceId defer);

    // Runs `callback` before every wait, so that a source can bring its
    // interest (want-write, its next deadline) up to date.
    SourceId AddPrepare(Callback callback);

    // Calls `callback` with the signal's number once a termination signal
    // has been caught (at once when one already was).
    SourceId AddSignals(common::TerminationSignals& signals, std::function<void(int)> callback);

    // Delivers `signal` through a signalfd: the signal is blocked from here
    // on (so it never interrupts the program at a point not of its
    // choosing), and each one that arrives calls `callback` from the loop,
    // as often as it comes. Unblocked again when the source is removed or
    // the loop goes.
    SourceId AddSignal(int signal, std::function<void(const signalfd_siginfo& info)> callback);
    // The same for several signals, through one signalfd.
    SourceId AddSignal(const std::vector<int>& signals,
                       std::function<void(const signalfd_siginfo& info)> callback);

    // Runs `callback` once, after the turn in which Exit was called and
    // before Run returns; the source is gone afterwards.
    SourceId AddExit(Callback callback);

    // Sets a source's priority; see the class comment.
    void SetPriority(SourceId source, Priority priority);

    // Removes any kind of source; a removed source's callback is not called
    // again, even later in the same turn. The ids of removed sources are
    // ignored everywhere, so that removing twice is harmless; treating a
    // source as another kind (arming a descriptor) throws
    // std::invalid_argument.
    void Remove(SourceId source);

    // Turns until Exit: prepare, wait until a descriptor is ready, the
    // earliest armed timer is due or a source is deferred (forever when
    // none can happen), then dispatch. After the turn in which Exit was
    // called it runs the exit hooks and returns.
    void Run();
    void Exit();

    // One turn that waits at most `limit`; for bounded work at shutdown.
    void RunOnce(std::chrono::milliseconds limit);

    // How many times the loop has returned from its wait: for the tests and
    // the benchmarks of an idle program.
    std::uint64_t Wakeups() const { return wakeups_; }

private:
    struct Sources;
    void Turn(std::optional<std::chrono::milliseconds> limit);

    std::unique_ptr<Sources> sources_;
    bool exit_ = false;
    std::uint64_t wakeups_ = 0;
};

}  // namespace tarnwickd
