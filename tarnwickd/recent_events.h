#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace tarnwickd {

// How often something happened lately: the events within a window that
// slides with the latest one.
class RecentEvents {
public:
    using Clock = std::chrono::steady_clock;

    explicit RecentEvents(std::chrono::seconds window) : window_(window) {}

    // Records an event at `now`; returns how many there were in the window
    // that ends with it, this one included.
    std::size_t Add(Clock::time_point now) {
        times_.push_back(now);
        while (now - times_.front() >= window_) {
            times_.pop_front();
        }
        return times_.size();
    }

private:
    std::chrono::seconds window_;
    std::deque<Clock::time_point> times_;
};

}  // namespace tarnwickd
