#include "bench/written_latches.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace bench {
namespace {

constexpr std::uint32_t kBase = 0x378;

// One latch's accesses as the trace writes them: the byte to the data
// register, the control read, the strobe low, and 50 ms later high.
std::string Latch(std::int64_t at_us, unsigned byte) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%lld W 0x%04X 0x%02X\n%lld R 0x%04X 0xDF\n%lld W 0x%04X 0xDE\n"
                  "%lld W 0x%04X 0xDF\n",
                  static_cast<long long>(at_us), kBase, byte, static_cast<long long>(at_us),
                  kBase + 2, static_cast<long long>(at_us), kBase + 2,
                  static_cast<long long>(at_us + 50000), kBase + 2);
    return text;
}

TEST(WrittenLatches, EachLatchTakesTheTimeOfTheLastDataWriteBeforeItsStrobe) {
    // A data write that no strobe latched, then the one that was.
    const std::string trace = "100 W 0x0378 0x01\n" + Latch(900, 0x08) + Latch(70000, 0x00);
    const std::vector<WrittenLatch> latches = WrittenLatches(trace, kBase);
    ASSERT_EQ(latches.size(), 2u);
    EXPECT_EQ(latches[0].data_written_us, 900);
    EXPECT_EQ(latches[0].byte, 0x08);
    EXPECT_EQ(latches[1].data_written_us, 70000);
}

TEST(WrittenLatches, ALastLineWithoutItsNewlineIsNotRead) {
    std::string trace = Latch(1000, 0x08);
    trace.pop_back();
    EXPECT_TRUE(WrittenLatches(trace, kBase).empty());
}

struct SwitchCase {
    const char* name;
    std::vector<WrittenLatch> latches;
    std::vector<double> gaps_ms;
    friend void PrintTo(const SwitchCase& c, std::ostream* out) { *out << c.name; }
};

class SwitchGaps : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchGaps, AreReadFromTheLatchThatTookFromOffToTheOneThatPutToOn) {
    EXPECT_EQ(SwitchGapsMs(GetParam().latches, 4, 3), GetParam().gaps_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Traces, SwitchGaps,
    testing::Values(SwitchCase{"TwoSwitches",
                               {{0, 0x08},
                                {1000, 0x00},
                                {201500, 0x04},
                                {400000, 0x08},
                                {500000, 0x00},
                                {700250, 0x04}},
                               {200.5, 200.25}},
                    // Relay 4 going off without relay 3 coming on next is no switch.
                    SwitchCase{"OffAlone", {{0, 0x08}, {1000, 0x00}, {300000, 0x01}}, {}},
                    // The other way round, 3 to 4, is not this switch.
                    SwitchCase{"TheOtherWay", {{0, 0x04}, {1000, 0x00}, {201000, 0x08}}, {}},
                    // Other relays may change in either latch.
                    SwitchCase{
                        "OthersAlongside", {{0, 0x88}, {1000, 0x80}, {202000, 0x05}}, {201.0}}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

}  // namespace
}  // namespace bench
