#pragma once

namespace bench {

// The line the click-to-repaint program prints for each click:
// "click-to-repaint-ms <milliseconds>".
inline constexpr const char* kClickKey = "click-to-repaint-ms";

}  // namespace bench
