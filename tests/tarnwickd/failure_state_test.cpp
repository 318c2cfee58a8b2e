#include "tarnwickd/failure_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace {

using relayops::BoardProfile;
using relayops::FailureState;

// A profile with `off` relays at failure = off and `inverted` ones inverted.
BoardProfile Profile(std::initializer_list<int> off, std::initializer_list<int> inverted) {
    BoardProfile profile;
    for (int relay : off) {
        profile.rules[static_cast<std::size_t>(relay - 1)].failure = FailureState::kOff;
    }
    for (int relay : inverted) {
        profile.rules[static_cast<std::size_t>(relay - 1)].inverted = true;
    }
    return profile;
}

struct ByteCase {
    const char* what;
    BoardProfile profile;
    std::uint8_t held;
    std::uint8_t expected;
};

TEST(FailureByte, SwitchesOnlyTheFailureStatesLoadsOffWhateverTheirPolarity) {
    const ByteCase cases[] = {
        {"no relay at off", Profile({}, {3}), 0x4A, 0x4A},
        {"a relay that is on", Profile({2}, {}), 0x4A, 0x48},
        {"a relay already off", Profile({1}, {}), 0x4A, 0x4A},
        {"an inverted relay whose load is on (bit 0)", Profile({3}, {3}), 0x4A, 0x4E},
        {"an inverted relay already off (bit 1)", Profile({3}, {3}), 0x4E, 0x4E},
        {"an inverted relay that keeps its state", Profile({2}, {7}), 0x4A, 0x48},
        {"every relay", Profile({1, 2, 3, 4, 5, 6, 7, 8}, {1, 8}), 0x7E, 0x81},
    };
    for (const ByteCase& c : cases) {
        EXPECT_EQ(tarnwickd::FailureByte(c.held, c.profile), c.expected) << c.what;
    }
}

TEST(FailureStateText, NamesTheRelays) {
    EXPECT_EQ(tarnwickd::FailureStateText(0x02), "relay 2 off");
    EXPECT_EQ(tarnwickd::FailureStateText(0x86), "relays 2, 3, 8 off");
    EXPECT_EQ(tarnwickd::FailureOffRelays(Profile({2, 8}, {3})), 0x82);
}

}  // namespace
