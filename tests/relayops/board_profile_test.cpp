#include "relayops/board_profile.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using relayops::BoardProfile;
using relayops::BoardProfileResult;
using relayops::ParseBoardProfile;
using std::chrono::milliseconds;

struct GoodProfile {
    const char* what;
    std::string_view text;
    BoardProfile expected;
};

BoardProfile Named(std::initializer_list<std::pair<int, const char*>> names,
                   std::initializer_list<std::pair<int, milliseconds>> pulses = {}) {
    BoardProfile profile;
    for (const auto& [relay, name] : names) {
        profile.names[static_cast<std::size_t>(relay - 1)] = name;
    }
    for (const auto& [relay, duration] : pulses) {
        profile.pulse_durations[static_cast<std::size_t>(relay - 1)] = duration;
    }
    return profile;
}

TEST(BoardProfileTest, ReadsNamesAndPulseDurations) {
    const GoodProfile cases[] = {
        {"empty", "", BoardProfile{}},
        {"comments and blank lines only", "# no names yet\n\n   \n", BoardProfile{}},
        {"spaces, tabs and CRLF around key and value",
         "# the bench\n  relay.3\t=  Bench PSU  \r\n\npulse.3=5s\nrelay.8 = Fan\n",
         Named({{3, "Bench PSU"}, {8, "Fan"}}, {{3, milliseconds(5000)}})},
        {"a pulse for a relay without a name", "pulse.1 = 1.5s\npulse.2 = 250ms",
         Named({}, {{1, milliseconds(1500)}, {2, milliseconds(250)}})},
        {"names with digits that are no numbers", "relay.1 = 7up\nrelay.2 = Relay 7",
         Named({{1, "7up"}, {2, "Relay 7"}})},
        // Case is folded for ASCII letters only, so these are two names.
        {"names differing only in a non-ASCII letter's case",
         "relay.1 = l\xc3\xbc"
         "fter\nrelay.2 = L\xc3\x9c"
         "FTER",
         Named({{1,
                 "l\xc3\xbc"
                 "fter"},
                {2,
                 "L\xc3\x9c"
                 "FTER"}})},
    };
    for (const GoodProfile& c : cases) {
        const BoardProfileResult result = ParseBoardProfile(c.text);
        EXPECT_EQ(result.error, "") << c.what;
        EXPECT_EQ(result.profile, c.expected) << c.what;
    }
}

TEST(BoardProfileTest, ARelayWithoutAPulseLinePulsesForOneSecond) {
    const BoardProfileResult result = ParseBoardProfile("pulse.3 = 5s");
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.profile.pulse_durations[0], milliseconds(1000));
    EXPECT_EQ(result.profile.pulse_durations[2], milliseconds(5000));
}

struct BadProfile {
    const char* what;
    std::string_view text;
    std::string_view error;
};

TEST(BoardProfileTest, RefusesABadLineNamingItAndKeepsNothing) {
    const BadProfile cases[] = {
        {"no '='", "relay.1 = Lamp\nrelay.2 Fan", "line 2: expected 'key = value'"},
        {"a name that is not UTF-8", "relay.1 = Lamp\n\nrelay.2 = Netzteil \xe4\n",
         "line 3: the name of relay 2 is not UTF-8"},
        {"an empty name", "relay.4 =", "line 1: relay 4 has an empty name"},
        {"a relay number as a name", "relay.2 = 7",
         "line 1: '7' is a number, not a name for relay 2"},
        {"a number past the relays as a name", "relay.2 = 12",
         "line 1: '12' is a number, not a name for relay 2"},
        {"a signed fraction as a name", "relay.2 = -0.5",
         "line 1: '-0.5' is a number, not a name for relay 2"},
        {"one name for two relays, in another case",
         "relay.3 = Bench PSU\n# the same again\nrelay.5 = bench psu\n",
         "line 3: relay 5 is named 'bench psu' as relay 3 is "
         "(names match without regard to case)"},
        {"a relay given twice", "relay.3 = PSU\nrelay.3 = Lamp",
         "line 2: 'relay.3' is given twice, first on line 1"},
        {"relay 9", "relay.1 = Lamp\nrelay.9 = Fan",
         "line 2: 'relay.9': relays are numbered 1 to 8"},
        {"the pulse of relay 9", "pulse.9 = 1s", "line 1: 'pulse.9': relays are numbered 1 to 8"},
        {"an unknown key", "colour = red",
         "line 1: unknown key 'colour': the keys are relay.N and pulse.N"},
        {"a key without its relay", "relay = Fan",
         "line 1: unknown key 'relay': the keys are relay.N and pulse.N"},
        {"a duration without a unit", "relay.3 = PSU\npulse.3 = 5",
         "line 2: 'pulse.3' takes a duration from 1ms to 1h such as 500ms, 3s or 1.5s, not '5'"},
    };
    for (const BadProfile& c : cases) {
        const BoardProfileResult result = ParseBoardProfile(c.text);
        EXPECT_EQ(result.error, c.error) << c.what;
        EXPECT_EQ(result.profile, BoardProfile{}) << c.what;
    }
}

}  // namespace
