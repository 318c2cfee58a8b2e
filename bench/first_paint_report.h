#pragma once

namespace bench {

// The line a start-up child prints when its first paint has ended:
// "first-paint-ns <SteadyNowNs()>". The harness subtracts its own start time.
inline constexpr const char* kFirstPaintKey = "first-paint-ns";

}  // namespace bench
