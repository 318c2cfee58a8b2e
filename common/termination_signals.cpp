#include "common/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace common {

namespace {

// What the handler reaches. A signal handler gets no context, so these two
// are process-wide; both are lock-free atomics, which a handler may touch.
std::atomic<int> handler_write_fd{-1};
std::atomic<int> first_signal{0};

static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void CatchTermination(int signal) {
    const int saved_errno = errno;
    int none = 0;
    first_signal.compare_exchange_strong(none, signal);
    const int fd = handler_write_fd.load();
    if (fd >= 0) {
        // Non-blocking: once the pipe is full it is readable anyway.
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
    }
    errno = saved_errno;
}

[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::vector<int> SignalsOf(TerminationSignals::Set set) {
    std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP};
    if (set == TerminationSignals::Set::kStopRequests) {
        return signals;
    }
    // SIGPOLL is SIGIO on Linux.
    signals.insert(signals.end(), {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                                   SIGXFSZ, SIGPOLL});
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
    // Those below SIGRTMIN are the C library's own.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        signals.push_back(signal);
    }
    return signals;
}

}  // namespace

TerminationSignals::TerminationSignals(Set set)
    : caught_(SignalsOf(set)), previous_(caught_.size()) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        ThrowSystemError("termination signals: pipe2");
    }
    int none = -1;
    if (!handler_write_fd.compare_exchange_strong(none, fds[1])) {
        close(fds[0]);
        close(fds[1]);
        throw std::logic_error("termination signals: only one instance per process");
    }
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    first_signal.store(0);

    struct sigaction action = {};
    action.sa_handler = CatchTermination;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // While one of them is handled the others wait, so the first one caught
    // is the first one that came.
    for (const int signal : caught_) {
        sigaddset(&action.sa_mask, signal);
    }
    for (std::size_t i = 0; i < caught_.size(); ++i) {
        if (sigaction(caught_[i], &action, &previous_[i]) != 0) {
            const int error = errno;
            Release(i);
            errno = error;
            ThrowSystemError("termination signals: sigaction");
        }
    }
}

TerminationSignals::~TerminationSignals() {
    Release(caught_.size());
}

void TerminationSignals::Release(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        sigaction(caught_[i], &previous_[i], nullptr);
    }
    handler_write_fd.store(-1);
    close(read_fd_);
    close(write_fd_);
}

std::optional<int> TerminationSignals::Received() const {
    const int signal = first_signal.load();
    if (signal == 0) {
        return std::nullopt;
    }
    return signal;
}

std::optional<int> TerminationSignals::WaitFor(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!Received()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd ready = {read_fd_, POLLIN, 0};
        // A signal other than ours, or ours arriving, interrupts the wait;
        // the loop looks again either way.
        if (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            ThrowSystemError("termination signals: poll");
        }
    }
    return Received();
}

}  // namespace common
