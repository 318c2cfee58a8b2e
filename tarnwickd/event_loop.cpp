#include "tarnwickd/event_loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/termination_signals.h"

namespace tarnwickd {

namespace {

// How long a turn may wait; none: until a descriptor is ready.
using Wait = std::optional<EventLoop::Clock::duration>;

// The time until `due`, to the nanosecond: a 50 ms strobe that a timer ends
// must not grow by poll's rounding up to whole milliseconds.
EventLoop::Clock::duration WaitUntil(EventLoop::Clock::time_point due,
                                     EventLoop::Clock::time_point now) {
    return due <= now ? EventLoop::Clock::duration::zero() : due - now;
}

Wait Shorter(Wait wait, EventLoop::Clock::duration other) {
    return wait ? std::min(*wait, other) : other;
}

}  // namespace

// Each source sits behind its own pointer, so that a callback which adds
// sources (and so grows the vector) does not move the callback running.
// For the same reason a source removed during a turn is only marked, and
// erased once the turn is over.
struct EventLoop::Sources {
    enum class Kind { kFd, kTimer, kDefer, kPrepare, kSignals, kExit };

    struct Source {
        SourceId id = 0;
        Kind kind = Kind::kFd;
        Priority priority = kDefaultPriority;
        bool deferred = false;
        int fd = -1;
        short events = 0;
        std::optional<Clock::time_point> due;
        common::TerminationSignals* signals = nullptr;
        bool signalled = false;
        bool removed = false;
        // What the wait found, settled before any callback runs, so that a
        // source added or re-armed during the turn waits for the next one.
        bool ready = false;
        short revents = 0;
        FdCallback on_fd;
        Callback on_event;
        std::vector<int>
            blocked;  // with a signalfd of AddSignal: its signals, unblocked when it goes
        std::function<void(int)> on_signal;
    };

    Source& Add(Kind kind, Callback on_event = {}) {
        Source& source = *list.emplace_back(std::make_unique<Source>());
        source.id = next_id++;
        source.kind = kind;
        source.on_event = std::move(on_event);
        return source;
    }

    Source* Find(SourceId id, std::optional<Kind> kind) {
        for (const std::unique_ptr<Source>& source : list) {
            if (source->id == id && !source->removed) {
                if (kind && source->kind != *kind) {
                    throw std::invalid_argument("event loop: source " + std::to_string(id) +
                                                " is of another kind");
                }
                return source.get();
            }
        }
        return nullptr;
    }

    void Sweep() {
        std::erase_if(list, [](const std::unique_ptr<Source>& source) {
            if (source->removed && !source->blocked.empty()) {
                ReleaseSignal(*source);
            }
            return source->removed;
        });
    }

    static void ReleaseSignal(Source& source) {
        close(source.fd);
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : source.blocked) {
            sigaddset(&set, signal);
        }
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        source.blocked.clear();
    }

    ~Sources() {
        for (const std::unique_ptr<Source>& source : list) {
            if (!source->blocked.empty()) {
                ReleaseSignal(*source);
            }
        }
    }

    // The sources that `wanted` picks as they stand now, by priority; a
    // source added by a callback waits for the next turn.
    template <class Wanted>
    std::vector<Source*> ByPriority(Wanted wanted) const {
        std::vector<Source*> chosen;
        for (const std::unique_ptr<Source>& source : list) {
            if (!source->removed && wanted(*source)) {
                chosen.push_back(source.get());
            }
        }
        std::stable_sort(chosen.begin(), chosen.end(), [](const Source* a, const Source* b) {
            return a->priority < b->priority;
        });
        return chosen;
    }

    // Runs the hooks of `kind` once each; one removed meanwhile is skipped.
    void RunHooks(Kind kind) {
        for (Source* hook :
             ByPriority([kind](const Source& source) { return source.kind == kind; })) {
            if (!hook->removed) {
                hook->on_event();
            }
        }
    }

    // Fills `polled` and returns the timeout for poll.
    Wait Interest(Wait timeout, Clock::time_point now) {
        polled.clear();
        watching.clear();
        for (const std::unique_ptr<Source>& source : list) {
            source->revents = 0;
            if (source->removed) {
                continue;
            }
            if (source->kind == Kind::kFd && source->events != 0) {
                polled.push_back({source->fd, source->events, 0});
                watching.push_back(source.get());
            } else if (source->kind == Kind::kSignals && !source->signalled) {
                polled.push_back({source->signals->ReadyFd(), POLLIN, 0});
                watching.push_back(source.get());
            } else if (source->kind == Kind::kTimer && source->due) {
                timeout = Shorter(timeout, WaitUntil(*source->due, now));
            } else if (source->kind == Kind::kDefer && source->deferred) {
                timeout = Clock::duration::zero();
            }
        }
        return timeout;
    }

    void Settle(Clock::time_point now) {
        for (std::size_t i = 0; i < polled.size(); ++i) {
            watching[i]->revents = polled[i].revents;
        }
        for (const std::unique_ptr<Source>& source : list) {
            const Source& s = *source;
            source->ready = (s.kind == Kind::kFd && s.events != 0 && s.revents != 0) ||
                            (s.kind == Kind::kTimer && s.due && *s.due <= now) ||
                            (s.kind == Kind::kDefer && s.deferred) ||
                            (s.kind == Kind::kSignals && !s.signalled && s.signals->Received());
        }
    }

    void Dispatch(Clock::time_point now) {
        // Only the few that are ready are put in order, not every source.
        for (Source* ready : ByPriority([](const Source& source) { return source.ready; })) {
            Source& source = *ready;
            if (!source.ready || source.removed) {
                continue;
            }
            source.ready = false;
            if (source.kind == Kind::kFd) {
                // An earlier callback may have narrowed the interest.
                const int wanted =
                    source.events == 0 ? 0 : source.events | POLLERR | POLLHUP | POLLNVAL;
                if ((source.revents & wanted) != 0) {
                    source.on_fd(static_cast<short>(source.revents & wanted));
                }
            } else if (source.kind == Kind::kTimer) {
                // An earlier callback may have disarmed it or moved it on.
                if (source.due && *source.due <= now) {
                    source.due.reset();
                    source.on_event();
                }
            } else if (source.kind == Kind::kDefer) {
                // An earlier callback may have taken it back.
                if (source.deferred) {
                    source.deferred = false;
                    source.on_event();
                }
            } else if (source.kind == Kind::kSignals) {
                source.signalled = true;
                source.on_signal(*source.signals->Received());
            }
        }
    }

    std::vector<std::unique_ptr<Source>> list;
    SourceId next_id = 1;
    bool in_turn = false;
    // This turn's poll set; watching[i] is the source of polled[i].
    std::vector<pollfd> polled;
    std::vector<Source*> watching;
};

EventLoop::EventLoop() : sources_(std::make_unique<Sources>()) {}

EventLoop::~EventLoop() = default;

EventLoop::SourceId EventLoop::AddFd(int fd, short events, FdCallback callback) {
    if (fd < 0) {
        throw std::invalid_argument("event loop: no descriptor to watch");
    }
    Sources::Source& source = sources_->Add(Sources::Kind::kFd);
    source.fd = fd;
    source.events = events;
    source.on_fd = std::move(callback);
    return source.id;
}

void EventLoop::SetFdEvents(SourceId id, short events) {
    if (Sources::Source* source = sources_->Find(id, Sources::Kind::kFd)) {
        source->events = events;
    }
}

EventLoop::SourceId EventLoop::AddTimer(Callback callback) {
    return sources_->Add(Sources::Kind::kTimer, std::move(callback)).id;
}

void EventLoop::ArmAt(SourceId id, Clock::time_point when) {
    if (Sources::Source* source = sources_->Find(id, Sources::Kind::kTimer)) {
        source->due = when;
    }
}

void EventLoop::Disarm(SourceId id) {
    if (Sources::Source* source = sources_->Find(id, Sources::Kind::kTimer)) {
        source->due.reset();
    }
}

EventLoop::SourceId EventLoop::AddDefer(Callback callback) {
    return sources_->Add(Sources::Kind::kDefer, std::move(callback)).id;
}

void EventLoop::Defer(SourceId id) {
    if (Sources::Source* source = sources_->Find(id, Sources::Kind::kDefer)) {
        source->deferred = true;
    }
}

EventLoop::SourceId EventLoop::AddSignal(int signal,
                                         std::function<void(const signalfd_siginfo&)> callback) {
    return AddSignal(std::vector<int>{signal}, std::move(callback));
}

EventLoop::SourceId EventLoop::AddSignal(const std::vector<int>& signals,
                                         std::function<void(const signalfd_siginfo&)> callback) {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals) {
        sigaddset(&set, signal);
    }
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(), "event loop: sigprocmask");
    }
    const int fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        throw std::system_error(error, std::generic_category(), "event loop: signalfd");
    }
    Sources::Source& source = sources_->Add(Sources::Kind::kFd);
    source.fd = fd;
    source.events = POLLIN;
    source.blocked = signals;
    source.on_fd = [fd, callback = std::move(callback)](short) {
        signalfd_siginfo info{};
        // Several of one signal may be pending; each read takes one.
        while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            callback(info);
        }
    };
    return source.id;
}

EventLoop::SourceId EventLoop::AddExit(Callback callback) {
    return sources_->Add(Sources::Kind::kExit, std::move(callback)).id;
}

void EventLoop::SetPriority(SourceId id, Priority priority) {
    if (Sources::Source* source = sources_->Find(id, std::nullopt)) {
        source->priority = priority;
    }
}

EventLoop::SourceId EventLoop::AddPrepare(Callback callback) {
    return sources_->Add(Sources::Kind::kPrepare, std::move(callback)).id;
}

EventLoop::SourceId EventLoop::AddSignals(common::TerminationSignals& signals,
                                          std::function<void(int)> callback) {
    Sources::Source& source = sources_->Add(Sources::Kind::kSignals);
    source.signals = &signals;
    source.on_signal = std::move(callback);
    return source.id;
}

void EventLoop::Remove(SourceId id) {
    for (const std::unique_ptr<Sources::Source>& source : sources_->list) {
        if (source->id == id) {
            source->removed = true;
        }
    }
    if (!sources_->in_turn) {
        sources_->Sweep();
    }
}

void EventLoop::Run() {
    while (!exit_) {
        Turn(std::nullopt);
    }
    exit_ = false;
    // Each hook once: the exit of a later Run does not call it again.
    for (Sources::Source* hook : sources_->ByPriority(
             [](const Sources::Source& source) { return source.kind == Sources::Kind::kExit; })) {
        if (!hook->removed) {
            hook->removed = true;
            hook->on_event();
        }
    }
    sources_->Sweep();
}

void EventLoop::Exit() {
    exit_ = true;
}

void EventLoop::RunOnce(std::chrono::milliseconds limit) {
    Turn(limit);
}

void EventLoop::Turn(std::optional<std::chrono::milliseconds> limit) {
    // Ends the turn however the callbacks leave it, by an exception too.
    struct Scope {
        explicit Scope(Sources& sources) : sources(sources) {
            if (sources.in_turn) {
                throw std::logic_error("event loop: a callback cannot turn the loop");
            }
            sources.in_turn = true;
        }
        ~Scope() {
            sources.in_turn = false;
            sources.Sweep();
        }
        Sources& sources;
    };
    const Scope scope(*sources_);

    sources_->RunHooks(Sources::Kind::kPrepare);
    // A hook that asked for the exit must not leave the turn waiting.
    const Wait most = exit_   ? Clock::duration::zero()
                      : limit ? Wait(std::max<Clock::duration>(*limit, Clock::duration::zero()))
                              : std::nullopt;
    const Wait timeout = sources_->Interest(most, Clock::now());
    std::vector<pollfd>& polled = sources_->polled;
    timespec wait_for{};
    if (timeout) {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(*timeout);
        wait_for.tv_sec = static_cast<time_t>(seconds.count());
        wait_for.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout - seconds).count());
    }
    // EINTR, another signal's handler having run, is a wake with nothing ready.
    if (ppoll(polled.data(), polled.size(), timeout ? &wait_for : nullptr, nullptr) < 0 &&
        errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "event loop: poll");
    }
    ++wakeups_;
    const Clock::time_point now = Clock::now();
    sources_->Settle(now);
    sources_->Dispatch(now);
}

}  // namespace tarnwickd
