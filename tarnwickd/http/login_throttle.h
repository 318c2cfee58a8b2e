#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tarnwickd {

// Counts failed logins per client address, so that one address cannot try
// passwords at the pace of the hash: after kMostFailures within kWindow its
// further attempts are refused, without a hash, until the oldest of them is
// a window old (kMostFailures a window, then, at the most). An attempt counts as failed from the
// moment it is begun, so that many at once from one address are no way around the count; one that
// then lets a user in is taken back.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMostFailures = 5;
    static constexpr std::chrono::seconds kWindow{60};
    // Addresses followed at once; the one longest quiet is forgotten first.
    static constexpr std::size_t kMostClients = 1024;

    explicit LoginThrottle(std::function<Clock::time_point()> now = Clock::now);

    // How long `client` must wait before it may try again, rounded up to
    // whole seconds; nothing when it may try now.
    std::optional<std::chrono::seconds> Wait(const std::string& client);

    // `client` tries once; counted as a failure unless Succeeded follows.
    void Attempt(const std::string& client);
    void Succeeded(const std::string& client);

private:
    void Forget(Clock::time_point now);

    std::function<Clock::time_point()> now_;
    std::map<std::string, std::deque<Clock::time_point>> failures_;  // oldest first
};

}  // namespace tarnwickd
