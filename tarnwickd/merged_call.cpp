/*
 * Merges a burst of requests into one timer callback; a nonzero requests_ also means that the
 * timer is armed.
 */
#include "tarnwickd/merged_call.h"

namespace tarnwickd {

MergedCall::MergedCall(EventLoop& loop, std::chrono::milliseconds wait, Call call)
    : loop_(loop), wait_(wait), call_(std::move(call)) {
    timer_ = loop_.AddTimer([this] {
        const std::uint64_t requests = requests_;
        // Reset before the call, so that a Request made inside it arms the timer again.
        requests_ = 0;
        call_(requests);
    });
}

MergedCall::~MergedCall() {
    loop_.Remove(timer_);
}

void MergedCall::Request() {
    if (requests_++ == 0) {
        loop_.ArmAt(timer_, EventLoop::Clock::now() + wait_);
    }
}

}  // namespace tarnwickd
