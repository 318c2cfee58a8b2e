#pragma once

#include <chrono>
#include <csignal>
#include <iterator>
#include <optional>

namespace relayops {

// Catches SIGINT, SIGTERM and SIGHUP while it lives, so that a program can
// end at a point of its choosing (never in the middle of a latch). At most
// one instance per process.
class TerminationSignals {
public:
    // Installs the handlers (self-pipe), with SA_RESTART so that interrupted
    // system calls go on. Throws std::logic_error when another instance
    // lives, std::system_error when the pipe or a handler cannot be set up.
    TerminationSignals();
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
    static constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

    int read_fd_ = -1;
    int write_fd_ = -1;
    struct sigaction previous_[std::size(kCaught)] = {};
};

}  // namespace relayops
