/*
 * Turns a fixed set of signals into data read from a signalfd. The constructor blocks them before
 * it opens the descriptor, so one that comes in between stays pending; Wait sleeps on the
 * descriptor and Take empties it. The destructor then restores the saved mask.
 */
#include "ctl/passed_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace ctl {
namespace {

constexpr std::array kPassed = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

bool PassedSignals::Passed(int signal) {
    for (const int passed : kPassed) {
        if (passed == signal) {
            return true;
        }
    }
    return false;
}

PassedSignals::PassedSignals() {
    sigemptyset(&blocked_);
    for (const int signal : kPassed) {
        sigaddset(&blocked_, signal);
    }
    sigaddset(&blocked_, SIGCHLD);
    if (sigprocmask(SIG_BLOCK, &blocked_, &original_) != 0) {
        ThrowSystemError("sigprocmask");
    }
    fd_ = signalfd(-1, &blocked_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        // The sigprocmask call may change errno, which ThrowSystemError reads.
        const int error = errno;
        sigprocmask(SIG_SETMASK, &original_, nullptr);
        errno = error;
        ThrowSystemError("signalfd");
    }
}

PassedSignals::~PassedSignals() {
    // Must precede the unblocking: a SIGTERM still pending would be delivered then and could end
    // the process.
    Take();
    close(fd_);
    sigprocmask(SIG_SETMASK, &original_, nullptr);
}

std::vector<int> PassedSignals::Take() {
    std::vector<int> signals;
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so read fails once nothing is pending, and the loop ends.
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        signals.push_back(static_cast<int>(info.ssi_signo));
    }
    return signals;
}

void PassedSignals::Wait() const {
    pollfd ready = {fd_, POLLIN, 0};
    while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace ctl
