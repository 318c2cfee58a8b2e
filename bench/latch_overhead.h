#pragma once

namespace bench {

// What one latch costs besides the strobe wait, in microseconds: the median
// over repetitions of the mean per latch, for each backend.
struct LatchOverhead {
    double simulated_us = 0;
    double ppdev_us = 0;
    double raw_io_us = 0;
};

// Runs the latch benchmarks with Google Benchmark. The ppdev and raw
// backends run on stubbed system calls, and the strobe wait returns at once.
LatchOverhead MeasureLatchOverhead();

}  // namespace bench
