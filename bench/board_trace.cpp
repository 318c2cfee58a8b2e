/*
 * Turns the text of a port trace into pulse lengths in two steps. TracedLatches goes through the
 * writes to one port, keeping the last data byte and the strobe level, and notes a latch at each
 * rising strobe. PulseLengthMs then follows one relay's bit through those latches. Neither keeps
 * anything between calls.
 */
#include "bench/board_trace.h"

#include <cinttypes>
#include <cstdio>

namespace bench {

namespace {

constexpr unsigned kStrobeBit = 0x01;
constexpr std::uint32_t kControlOffset = 2;

}  // namespace

std::vector<TracedLatch> TracedLatches(const std::string& trace, std::uint32_t base) {
    std::vector<TracedLatch> latches;
    std::uint8_t data = 0;
    // At rest the strobe is high: only a write that takes it low and then
    // one that brings it back latches.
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
        // %x takes the 0x in front of a number as well. Reads and lines without all four fields
        // are skipped.
        if (std::sscanf(line.c_str(), "%" SCNd64 " %c %x %x", &at_us, &kind, &address, &value) !=
                4 ||
            kind != 'W') {
            continue;
        }
        if (address == base) {
            data = static_cast<std::uint8_t>(value);
        } else if (address == base + kControlOffset) {
            const bool high = (value & kStrobeBit) != 0;
            // Control values 0xDE and then 0xDF take bit 0 from 0 to 1 and latch; a second 0xDF
            // finds it high already and adds nothing.
            if (high && !strobe_high) {
                latches.push_back({at_us, data});
            }
            strobe_high = high;
        }
    }
    return latches;
}

std::optional<double> PulseLengthMs(const std::vector<TracedLatch>& latches, int relay) {
    // Relay 1 is bit 0, and relay 8 is 1 << 7 = 0x80.
    const unsigned bit = 1u << (relay - 1);
    std::optional<std::int64_t> switched_on_us;
    bool on = false;
    for (const TracedLatch& latch : latches) {
        const bool now_on = (latch.byte & bit) != 0;
        if (now_on && !on && !switched_on_us) {
            switched_on_us = latch.at_us;
        } else if (!now_on && on && switched_on_us) {
            return static_cast<double>(latch.at_us - *switched_on_us) / 1e3;
        }
        on = now_on;
    }
    return std::nullopt;
}

}  // namespace bench
