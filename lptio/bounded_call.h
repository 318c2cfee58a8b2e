#pragma once

#include <chrono>
#include <functional>

namespace lptio {

// Runs `call`, a blocking system call that returns 0 or -errno and -EINTR
// when a signal interrupts it, and interrupts it once `limit` (at least
// 1 ms) has passed on the monotonic clock; it then returns -ETIMEDOUT.
// An interruption by any other signal before the limit runs `call` again.
//
// The interruption is a SIGALRM aimed at the calling thread only, by a
// timer that repeats every few milliseconds after the limit, so a signal
// that lands just before `call` enters the kernel cannot leave it blocked.
// For the length of the call SIGALRM is unblocked in this thread and has a
// handler that does nothing; both are put back as they were before it
// returns, so a program that uses SIGALRM itself must not do so meanwhile.
int CallWithin(std::chrono::milliseconds limit, const std::function<int()>& call);

}  // namespace lptio
