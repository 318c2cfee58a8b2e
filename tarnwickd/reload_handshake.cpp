/*
 * Two processes agree on a reload through queued signals, each carrying an integer. The asker
 * queues SIGHUP with the cookie and waits for the answer signal; the service checks the request
 * with AsksForAnswer, reloads, then calls AnswerReload with 0 for success or 1 for failure.
 */
#include "tarnwickd/reload_handshake.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tarnwickd {

namespace {

// Marks a SIGHUP as RequestReload's; any other sender's value differs.
constexpr int kReloadCookie = 0x7452;

// A function, since SIGRTMIN may be known only at run time.
int ReloadDoneSignal() {
    return SIGRTMIN + 1;
}

}  // namespace

std::optional<std::string> RequestReload(pid_t pid, std::chrono::seconds limit) {
    sigset_t answer;
    sigemptyset(&answer);
    sigaddset(&answer, ReloadDoneSignal());
    // Blocked before asking, so that an answer that comes at once is kept.
    sigprocmask(SIG_BLOCK, &answer, nullptr);
    sigval value{};
    value.sival_int = kReloadCookie;
    if (sigqueue(pid, SIGHUP, value) != 0) {
        return "cannot signal process " + std::to_string(pid) + ": " + std::strerror(errno);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return "process " + std::to_string(pid) + " did not finish its reload within " +
                   std::to_string(limit.count()) + " s";
        }
        // The time left is split for timespec: 2.5 s becomes 2 s and 500000000 ns.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait{static_cast<time_t>(seconds.count()),
                            static_cast<long>((left - seconds) / std::chrono::nanoseconds(1))};
        siginfo_t info{};
        const int signal = sigtimedwait(&answer, &info, &wait);
        if (signal < 0) {
            // An interruption or a timeout goes back to the deadline check, which alone decides
            // when to give up.
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return std::string("waiting for the reload: ") + std::strerror(errno);
        }
        if (info.si_pid != pid) {
            continue;  // not from the service asked
        }
        if (info.si_value.sival_int != 0) {
            return "the configuration has an error; the service runs on as it was (see its log)";
        }
        return std::nullopt;
    }
}

// The code is tested as well because only a queued signal carries a value; a sender pid of 0 names
// no process to answer.
bool AsksForAnswer(const signalfd_siginfo& info) {
    return info.ssi_code == SI_QUEUE && info.ssi_int == kReloadCookie && info.ssi_pid != 0;
}

void AnswerReload(const signalfd_siginfo& info, bool took) {
    sigval value{};
    value.sival_int = took ? 0 : 1;
    sigqueue(static_cast<pid_t>(info.ssi_pid), ReloadDoneSignal(), value);
}

}  // namespace tarnwickd
