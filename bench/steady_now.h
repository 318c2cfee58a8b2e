#pragma once

#include <chrono>
#include <cstdint>

namespace bench {

// steady_clock is CLOCK_MONOTONIC: one clock for every process on the
// machine, so times taken in different processes can be subtracted.
inline std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace bench
