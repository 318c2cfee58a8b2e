#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "tarnwickd/event_loop.h"

namespace tarnwickd {

// One call for a burst of requests: the first request arms a timer of the
// loop `wait` ahead, and every request until it fires is merged into that
// one call, which is told how many there were.
class MergedCall {
public:
    using Call = std::function<void(std::uint64_t requests)>;

    // `loop` must outlive the object.
    MergedCall(EventLoop& loop, std::chrono::milliseconds wait, Call call);
    ~MergedCall();
    MergedCall(const MergedCall&) = delete;
    MergedCall& operator=(const MergedCall&) = delete;

    void Request();

private:
    EventLoop& loop_;
    std::chrono::milliseconds wait_;
    Call call_;
    EventLoop::SourceId timer_;
    std::uint64_t requests_ = 0;
};

}  // namespace tarnwickd
