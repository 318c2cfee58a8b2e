#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <vector>

namespace common {

// Catches the signals that would end the program while it lives, so that a
// program can end at a point of its choosing (never in the middle of a
// latch, never with a pulse's relay left switched). At most one instance
// per process.
class TerminationSignals {
public:
    enum class Set {
        // SIGINT, SIGTERM and SIGHUP: how an operator, a terminal or a
        // service manager asks a program that runs for long to stop.
        kStopRequests,
        // Every signal that ends the process by default and can be caught:
        // for a command that must restore a relay whatever ends it. Left
        // alone are the signals of a fault in the program itself (SIGSEGV,
        // SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), after which it
        // cannot be trusted to go on, and SIGPIPE, which a program that
        // writes to pipes ignores instead.
        kEveryEnding,
    };

    // Installs the handlers (self-pipe), with SA_RESTART so that interrupted
    // system calls go on. Throws std::logic_error when another instance
    // lives, std::system_error when the pipe or a handler cannot be set up.
    explicit TerminationSignals(Set set = Set::kStopRequests);
    // Restores the dispositions found at construction and closes the pipe.
    ~TerminationSignals();

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Readable once a signal has arrived, and stays readable; for poll() or
    // a QSocketNotifier.
    int ReadyFd() const { return read_fd_; }

    // The first signal caught, if any.
    std::optional<int> Received() const;

    // Waits up to `timeout` for a signal; the signal's number, or nullopt
    // when the time ran out first. Returns at once when one was already
    // caught.
    std::optional<int> WaitFor(std::chrono::milliseconds timeout);

private:
    // Puts back the dispositions of the first `count` caught signals and
    // lets go of the pipe.
    void Release(std::size_t count);

    std::vector<int> caught_;
    std::vector<struct sigaction> previous_;
    int read_fd_ = -1;
    int write_fd_ = -1;
};

}  // namespace common
