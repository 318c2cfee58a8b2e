#pragma once

#include <cstdint>

#include "lptio/system_calls.h"

namespace lptio {

// Blocks for at least `milliseconds`: sleeps to a deadline on the monotonic
// clock, so a signal that interrupts the sleep neither shortens it nor makes
// it drift, and a wall-clock change cannot touch it.
void WaitMilliseconds(SystemCalls& system, std::uint32_t milliseconds);

}  // namespace lptio
