#include "lptio/monotonic_wait.h"

#include <cerrno>

namespace lptio {

void WaitMilliseconds(SystemCalls& system, std::uint32_t milliseconds) {
    const std::int64_t deadline =
        system.MonotonicNowNs() + static_cast<std::int64_t>(milliseconds) * 1'000'000;
    // The deadline is absolute, so retrying after EINTR sleeps only the rest.
    while (system.SleepUntilNs(deadline) == EINTR) {
    }
}

}  // namespace lptio
