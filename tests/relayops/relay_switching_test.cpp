/*
 * Runs a table of output bytes through SwitchRelays and compares the whole byte, so a change to a
 * relay the case does not name fails it too. Relay n is bit n-1, as relays 1 and 3 giving 0x05
 * show.
 */
#include "relayops/relay_switching.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using relayops::RelaySwitch;

struct SwitchCase {
    std::uint8_t before;
    std::vector<int> relays;
    RelaySwitch how;
    std::uint8_t after;
};

class SwitchRelaysTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchRelaysTest, ChangesTheNamedRelaysAndKeepsTheOthers) {
    const SwitchCase& c = GetParam();
    EXPECT_EQ(relayops::SwitchRelays(c.before, c.relays, c.how), c.after);
}

// Toggling 1, 2 and 8 flips the mask 0x83, and 0xA5 ^ 0x83 is 0x26. A relay named twice flips
// twice, so {4, 4} gives 0xA5 back, and an empty list changes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, SwitchRelaysTest,
                         ::testing::Values(SwitchCase{0x00, {1, 3}, RelaySwitch::kOn, 0x05},
                                           SwitchCase{0x05, {1}, RelaySwitch::kOff, 0x04},
                                           SwitchCase{0xF0, {1, 8}, RelaySwitch::kOn, 0xF1},
                                           SwitchCase{0xF0, {5}, RelaySwitch::kOn, 0xF0},
                                           SwitchCase{0x0F, {8, 1}, RelaySwitch::kOff, 0x0E},
                                           SwitchCase{0xA5, {1, 2, 8}, RelaySwitch::kToggle, 0x26},
                                           SwitchCase{0xA5, {4, 4}, RelaySwitch::kToggle, 0xA5},
                                           SwitchCase{0xA5, {}, RelaySwitch::kOff, 0xA5}));

}  // namespace
