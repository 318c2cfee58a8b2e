#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One latch on an LPTIO_TRACE trace, with the time of the data write it
// latched: where the service starts an interlock's gap from.
struct WrittenLatch {
    std::int64_t data_written_us = 0;  // the trace's own clock
    std::uint8_t byte = 0;
};

// The latches on the port at `base` in `trace`, in order, each with the last
// data write before its strobe's rising edge. A last line without its
// newline is still being written and is left out.
std::vector<WrittenLatch> WrittenLatches(const std::string& trace, std::uint32_t base);

// Each interlocked switch from relay `from` to relay `to` (1 to 8) in
// `latches`: a latch that took `from` off with `to` still off, followed by
// one that switched `to` on. The time between their data writes, in ms.
std::vector<double> SwitchGapsMs(const std::vector<WrittenLatch>& latches, int from, int to);

}  // namespace bench
