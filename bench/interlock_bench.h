#pragma once

#include <string>

namespace bench {

// What an interlocked switch costs beyond its two latches and its gap.
struct InterlockFigures {
    int runs = 0;
    double gap_ms = 0;
    // From the first latch's data write (its partner off) to the second's
    // (the relay on), on the board's trace, minus the gap.
    double writes_median_over_ms = 0;
    double writes_worst_over_ms = 0;
    // From the socket request to its answer, as the client sees it.
    double answer_median_ms = 0;
    double answer_worst_ms = 0;
};

// Starts `service` on a simulated board with relays 3 and 4 interlocked and
// a 200 ms gap, and `runs` times switches relay 4 on and then relay 3 on
// through the control socket, timing the second command and reading both
// of its latches off the trace. Throws std::runtime_error when any step
// fails or the trace lacks a switch.
InterlockFigures MeasureInterlockedSwitch(const std::string& service, int runs);

}  // namespace bench
