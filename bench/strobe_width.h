#pragma once

namespace bench {

// How far the strobe pulse overshoots the strobe time, in milliseconds.
struct StrobeWidth {
    int latches = 0;
    double median_over_ms = 0;
    double p99_over_ms = 0;
};

// Runs `latches` latches on the simulated board through the real port driver
// and its monotonic wait, and takes the time between each latch's two
// control writes minus the strobe time.
StrobeWidth MeasureStrobeWidth(int latches);

}  // namespace bench
