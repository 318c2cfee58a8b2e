#include "lptio/bounded_call.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace lptio {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// How often the timer fires again after the limit, in case the first
// signal came before the call was inside the kernel.
constexpr std::chrono::milliseconds kRepeat{5};

void Interrupt(int) {}

timespec ToTimespec(std::chrono::nanoseconds duration) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(duration.count() / kNsPerSecond);
    time.tv_nsec = static_cast<long>(duration.count() % kNsPerSecond);
    return time;
}

std::int64_t MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

}  // namespace

int CallWithin(std::chrono::milliseconds limit, const std::function<int()>& call) {
    limit = std::max(limit, std::chrono::milliseconds(1));
    const std::int64_t deadline =
        MonotonicNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();

    // No SA_RESTART: the blocked call must come back with EINTR.
    struct sigaction interrupting {};
    interrupting.sa_handler = Interrupt;
    sigemptyset(&interrupting.sa_mask);
    struct sigaction previous_action {};
    if (::sigaction(SIGALRM, &interrupting, &previous_action) != 0) {
        return -errno;
    }
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    // glibc 2.36 names the thread-id field only by its inner name.
    event._sigev_un._tid = ::gettid();
    timer_t timer{};
    if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        const int error = errno;
        ::sigaction(SIGALRM, &previous_action, nullptr);
        return -error;
    }
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigset_t previous_mask;
    ::pthread_sigmask(SIG_UNBLOCK, &alarm_only, &previous_mask);
    itimerspec expiry{};
    expiry.it_value = ToTimespec(limit);
    expiry.it_interval = ToTimespec(kRepeat);
    ::timer_settime(timer, 0, &expiry, nullptr);

    int result = call();
    while (result == -EINTR) {
        if (MonotonicNs() >= deadline) {
            result = -ETIMEDOUT;
            break;
        }
        result = call();
    }

    // A signal still pending from the timer is taken by the handler as
    // timer_delete returns, while SIGALRM is still unblocked here.
    ::timer_delete(timer);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGALRM, &previous_action, nullptr);
    return result;
}

}  // namespace lptio
