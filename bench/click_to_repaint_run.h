#pragma once

#include <string>

namespace bench {

struct ClickToRepaint {
    int clicks = 0;
    double median_ms = 0;
};

// Runs the click-to-repaint program on the offscreen platform for `clicks`
// clicks and takes the median of the times it reports. Throws
// std::runtime_error, with the program's output, when it fails.
ClickToRepaint MeasureClickToRepaint(const std::string& program, int clicks);

}  // namespace bench
