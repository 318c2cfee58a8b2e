#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// One latch as an LPTIO_TRACE file records it: the rising edge of the
// strobe bit (control bit 0) latches what the data register holds.
struct TracedLatch {
    std::int64_t at_us = 0;  // the trace's own clock: microseconds since the program started
    std::uint8_t byte = 0;
};

// The latches on the port at `base` (data register `base`, control register
// `base` + 2) in `trace`, in order. A last line without its newline is still
// being written and is left out.
std::vector<TracedLatch> TracedLatches(const std::string& trace, std::uint32_t base);

// The length of the first pulse of `relay` (1 to 8) in `latches`, in ms: from
// the latch that switched it on to the next that switched it off. Nothing
// while it has not been switched both ways.
std::optional<double> PulseLengthMs(const std::vector<TracedLatch>& latches, int relay);

}  // namespace bench
