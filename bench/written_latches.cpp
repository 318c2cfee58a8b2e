/*
 * Turns a text trace of port accesses into latches, and those into the gaps of relay switches.
 * WrittenLatches replays the writes, keeping the last data byte and the strobe level, and records
 * a latch at each rising edge. SwitchGapsMs then looks at that list three latches at a time.
 */
#include "bench/written_latches.h"

#include <cinttypes>
#include <cstdio>

#include "board/port_access.h"

namespace bench {

namespace {

constexpr unsigned kStrobeBit = 0x01;

}  // namespace

std::vector<WrittenLatch> WrittenLatches(const std::string& trace, std::uint32_t base) {
    std::vector<WrittenLatch> latches;
    WrittenLatch data;
    // At rest the strobe is high, as TracedLatches reads it.
    bool strobe_high = true;
    for (std::size_t start = 0; start < trace.size();) {
        const std::size_t end = trace.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        const std::string line = trace.substr(start, end - start);
        start = end + 1;
        std::int64_t at_us = 0;
        char kind = 0;
        unsigned address = 0;
        unsigned value = 0;
        // %x takes the 0x prefix, so "900 W 0x0378 0x08" gives 900, W, 0x378 and 8. Reads and
        // lines of another shape are skipped.
        if (std::sscanf(line.c_str(), "%" SCNd64 " %c %x %x", &at_us, &kind, &address, &value) !=
                4 ||
            kind != 'W') {
            continue;
        }
        if (address == base + board::kDataRegisterOffset) {
            data = {at_us, static_cast<std::uint8_t>(value)};
        } else if (address == base + board::kControlRegisterOffset) {
            const bool high = (value & kStrobeBit) != 0;
            // Writing 0xDE and then 0xDF is one rising edge; a repeated high write adds no latch.
            if (high && !strobe_high) {
                latches.push_back(data);
            }
            strobe_high = high;
        }
    }
    return latches;
}

std::vector<double> SwitchGapsMs(const std::vector<WrittenLatch>& latches, int from, int to) {
    // Relay 1 is bit 0, so relays 4 and 3 give 0x08 and 0x04.
    const unsigned from_bit = 1u << (from - 1);
    const unsigned to_bit = 1u << (to - 1);
    const unsigned both = from_bit | to_bit;
    std::vector<double> gaps_ms;
    // Written as i + 1 < size() because size() - 1 would wrap on an empty list.
    for (std::size_t i = 1; i + 1 < latches.size(); ++i) {
        if ((latches[i - 1].byte & from_bit) != 0 && (latches[i].byte & both) == 0 &&
            (latches[i + 1].byte & both) == to_bit) {
            gaps_ms.push_back(
                static_cast<double>(latches[i + 1].data_written_us - latches[i].data_written_us) /
                1e3);
        }
    }
    return gaps_ms;
}

}  // namespace bench
