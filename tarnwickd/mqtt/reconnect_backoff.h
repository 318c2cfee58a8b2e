#pragma once

#include <algorithm>
#include <chrono>

namespace tarnwickd {

// How long to wait before the next try to reach the broker: 1 s after the
// first failure, doubling with each further one up to 30 s.
class ReconnectBackoff {
public:
    static constexpr std::chrono::seconds kFirst{1};
    static constexpr std::chrono::seconds kLongest{30};

    // The wait before the next try; each call doubles the one after it.
    std::chrono::seconds Next() {
        const std::chrono::seconds wait = next_;
        next_ = std::min(next_ * 2, kLongest);
        return wait;
    }

    // After a connection that worked: start from 1 s again.
    void Reset() { next_ = kFirst; }

private:
    std::chrono::seconds next_ = kFirst;
};

}  // namespace tarnwickd
