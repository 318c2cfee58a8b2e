/*
 * Checks the reading of port traces against text built in memory, so no service or board is
 * needed. Latch writes the lines of one latch, and the tests string these together for
 * TracedLatches; the parameterised cases hand the result on to PulseLengthMs. A time given to
 * Latch is that of the strobe going low, and the latch is expected 50 ms later.
 */
#include "bench/board_trace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {
namespace {

constexpr std::uint32_t kBase = 0x378;

// The four accesses of one latch as the trace writes them: the byte to the
// data register, the control read, the strobe low, and 50 ms later high.
std::string Latch(std::int64_t at_us, unsigned byte, std::uint32_t base = kBase) {
    // Four lines, each with up to 20 characters of time and 15 more for these ports, make 140, so
    // nothing is cut off.
    char text[256];
    std::snprintf(text, sizeof text,
                  "%lld W 0x%04X 0x%02X\n%lld R 0x%04X 0xDF\n%lld W 0x%04X 0xDE\n"
                  "%lld W 0x%04X 0xDF\n",
                  static_cast<long long>(at_us), base, byte, static_cast<long long>(at_us),
                  base + 2, static_cast<long long>(at_us), base + 2,
                  static_cast<long long>(at_us + 50000), base + 2);
    return text;
}

TEST(TracedLatches, EachRisingStrobeLatchesTheDataOfItsOwnPort) {
    // The first line repeats the resting strobe and must latch nothing. The latch at 0x278 belongs
    // to another port, so neither its byte 0x01 nor its strobe may count.
    const std::string trace =
        "0 W 0x037A 0xDF\n" + Latch(1000, 0x80) + Latch(2000, 0x01, 0x278) + Latch(60000, 0x81);
    const std::vector<TracedLatch> latches = TracedLatches(trace, kBase);
    ASSERT_EQ(latches.size(), 2u);
    EXPECT_EQ(latches[0].at_us, 51000);
    EXPECT_EQ(latches[0].byte, 0x80);
    EXPECT_EQ(latches[1].at_us, 110000);
    EXPECT_EQ(latches[1].byte, 0x81);
}

TEST(TracedLatches, ALastLineWithoutItsNewlineIsNotRead) {
    // Without its newline the write that raises the strobe is unfinished, and the low one before
    // it latches nothing.
    std::string trace = Latch(1000, 0x80);
    trace.pop_back();
    EXPECT_TRUE(TracedLatches(trace, kBase).empty());
}

struct PulseCase {
    const char* name;
    std::string trace;
    int relay;
    std::optional<double> length_ms;
};

class PulseLength : public testing::TestWithParam<PulseCase> {};

TEST_P(PulseLength, IsReadFromTheLatchesThatSwitchedTheRelay) {
    const PulseCase& c = GetParam();
    EXPECT_EQ(PulseLengthMs(TracedLatches(c.trace, kBase), c.relay), c.length_ms);
}

// Both ends of a pulse come 50 ms after the times given, which cancels out: 650000 - 150000 us is
// 500.0 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, PulseLength,
    testing::Values(
        // Other relays latched in between leave relay 8's bit as it is.
        PulseCase{"OtherRelaysBetween",
                  Latch(0, 0x00) + Latch(100000, 0x80) + Latch(200000, 0x81) + Latch(300000, 0x83) +
                      Latch(600000, 0x03),
                  8, 500.0},
        PulseCase{"NotEndedYet", Latch(0, 0x00) + Latch(100000, 0x80) + Latch(200000, 0x81), 8,
                  std::nullopt},
        PulseCase{"AnotherRelayPulsed", Latch(0, 0x00) + Latch(100000, 0x01) + Latch(600000, 0x00),
                  8, std::nullopt},
        PulseCase{
            "OnlyTheFirstCounts",
            Latch(100000, 0x80) + Latch(600000, 0x00) + Latch(700000, 0x80) + Latch(800000, 0x00),
            8, 500.0}),
    [](const testing::TestParamInfo<PulseCase>& info) { return info.param.name; });

}  // namespace
}  // namespace bench
