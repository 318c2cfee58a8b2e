#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace common {
class TerminationSignals;
}

namespace tarnwickd {

// The program's one loop, in the shape of sd-event: it owns the wait
// (poll) and dispatches to sources, each a file descriptor, a timer, a
// prepare hook or the termination signals, with one callback. It knows
// nothing of MQTT or of the board. Single-threaded; callbacks may add,
// change and remove sources (their own included) while it dispatches.
class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using SourceId = std::uint64_t;  // never 0, never reused
    using FdCallback = std::function<void(short revents)>;
    using Callback = std::function<void()>;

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

    // Runs `callback` before every wait, so that a source can bring its
    // interest (want-write, its next deadline) up to date.
    SourceId AddPrepare(Callback callback);

    // Calls `callback` with the signal's number once a termination signal
    // has been caught (at once when one already was).
    SourceId AddSignals(common::TerminationSignals& signals, std::function<void(int)> callback);

    // Removes any kind of source; a removed source's callback is not called
    // again, even later in the same turn. The ids of removed sources are
    // ignored everywhere, so that removing twice is harmless; treating a
    // source as another kind (arming a descriptor) throws
    // std::invalid_argument.
    void Remove(SourceId source);

    // Turns until Quit: prepare, wait until a descriptor is ready or the
    // earliest armed timer is due (forever when neither can happen), then
    // dispatch. Returns after the turn in which Quit was called.
    void Run();
    void Quit();

    // One turn that waits at most `limit`; for bounded work at shutdown.
    void RunOnce(std::chrono::milliseconds limit);

    // How many times the loop has returned from its wait: for the tests and
    // the benchmarks of an idle program.
    std::uint64_t Wakeups() const { return wakeups_; }

private:
    struct Sources;
    void Turn(std::optional<std::chrono::milliseconds> limit);

    std::unique_ptr<Sources> sources_;
    bool quit_ = false;
    std::uint64_t wakeups_ = 0;
};

}  // namespace tarnwickd
