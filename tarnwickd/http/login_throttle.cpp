/*
 * Keeps, per client address, the times of recent login attempts in a sliding window. Wait reads
 * the count, Attempt adds a time before the outcome is known, and Succeeded takes one back. No
 * stored deque is left empty between calls, which the back() and pop_back() calls depend on.
 */
#include "tarnwickd/http/login_throttle.h"

#include <algorithm>
#include <utility>

namespace tarnwickd {

LoginThrottle::LoginThrottle(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

std::optional<std::chrono::seconds> LoginThrottle::Wait(const std::string& client) {
    const auto found = failures_.find(client);
    if (found == failures_.end()) {
        return std::nullopt;
    }
    const Clock::time_point now = now_();
    auto& times = found->second;
    while (!times.empty() && times.front() + kWindow <= now) {
        times.pop_front();
    }
    if (times.empty()) {
        failures_.erase(found);
        return std::nullopt;
    }
    if (times.size() < kMostFailures) {
        return std::nullopt;
    }
    // With failures at 0, 10, 20, 30 and 40 s, a call at 45.5 s has 14.5 s left and returns 15.
    return std::chrono::ceil<std::chrono::seconds>(times.front() + kWindow - now);
}

void LoginThrottle::Attempt(const std::string& client) {
    const Clock::time_point now = now_();
    // Only a new address can grow the map, so room is made just for those.
    if (!failures_.contains(client) && failures_.size() >= kMostClients) {
        Forget(now);
    }
    auto& times = failures_[client];
    while (!times.empty() && times.front() + kWindow <= now) {
        times.pop_front();
    }
    times.push_back(now);
    while (times.size() > kMostFailures) {
        times.pop_front();
    }
}

void LoginThrottle::Succeeded(const std::string& client) {
    const auto found = failures_.find(client);
    if (found == failures_.end()) {
        return;
    }
    found->second.pop_back();
    if (found->second.empty()) {
        failures_.erase(found);
    }
}

void LoginThrottle::Forget(Clock::time_point now) {
    std::erase_if(failures_,
                  [&](const auto& entry) { return entry.second.back() + kWindow <= now; });
    if (failures_.size() < kMostClients) {
        return;
    }
    // Each back() is that client's latest attempt, so the smallest one marks the longest quiet.
    const auto quietest = std::min_element(
        failures_.begin(), failures_.end(),
        [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
    failures_.erase(quietest);
}

}  // namespace tarnwickd
