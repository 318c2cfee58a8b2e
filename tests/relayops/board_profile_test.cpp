/*
 * Checks the board profile parser by giving it whole texts and comparing the complete profile or
 * the complete error message. Relay numbers in the text run from 1 to 8, while arrays count from 0
 * and relay masks use bit 0 for relay 1. Tables of good texts state the profile they must give;
 * tables of bad ones state the message, and a refusal must also return the empty profile. Lists
 * and gaps may refer to names on later lines, so several tests put lines in an unusual order.
 */
#include "relayops/board_profile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace {

using relayops::BoardProfile;
using relayops::BoardProfileResult;
using relayops::FailureState;
using relayops::ParseBoardProfile;
using relayops::PowerOn;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// One text that must parse without error. `what` is printed when a check fails, which tells the
// cases of a table apart, as they share one line of test code.
struct GoodProfile {
    const char* what;
    std::string_view text;
    BoardProfile expected;
};

// Builds the expected profile from relay numbers, each of which must be from 1 to 8: relay 3 goes
// to index 2, and 0 would wrap to a huge index. Relays that are not listed keep the defaults,
// including a pulse of one second.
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

// Spaces, tabs and the CR of a CRLF are dropped around a key or value, but spaces inside a name
// stay, and the last line needs no newline. The literals with \xbc and \x9c are split because a
// hex escape would otherwise take the following f or F as another digit.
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
        // Comparing the whole profile also catches a value stored under the wrong relay or a field
        // set without a line for it.
        EXPECT_EQ(result.profile, c.expected) << c.what;
    }
}

// The empty profile as `edit` leaves it.
BoardProfile Edited(const std::function<void(BoardProfile&)>& edit) {
    BoardProfile profile;
    edit(profile);
    return profile;
}

// Uses EXPECT rather than ASSERT, so a case with a wrong error still has its profile compared.
void ExpectRead(const GoodProfile& c) {
    const BoardProfileResult result = ParseBoardProfile(c.text);
    EXPECT_EQ(result.error, "") << c.what;
    EXPECT_EQ(result.profile, c.expected) << c.what;
}

// Covers the units ms, s, min and h, and fractions such as 2.5s, which is stored as 2500 ms. The
// limit for max-on is inclusive: 24h is accepted here, while 25h is refused further down.
TEST(BoardProfileTest, ReadsEachRelaysRules) {
    const GoodProfile cases[] = {
        {"max-on in every unit, a day at most",
         "max-on.1 = 8h\nmax-on.2 = 90min\nmax-on.3 = 30s\nmax-on.4 = 24h\nmax-on.5 = 1500ms",
         Edited([](BoardProfile& p) {
             p.rules[0].max_on = hours(8);
             p.rules[1].max_on = minutes(90);
             p.rules[2].max_on = seconds(30);
             p.rules[3].max_on = hours(24);
             p.rules[4].max_on = milliseconds(1500);
         })},
        {"a lock's reason as written, '=' and '#' included",
         "lock.4 = feeds the freezer # do not touch = ever", Edited([](BoardProfile& p) {
             // The first '=' ends the key, and a '#' inside a value does not start a comment, so
             // the reason keeps both signs.
             p.rules[3].lock = "feeds the freezer # do not touch = ever";
         })},
        {"every power-on state, and its delay",
         "power-on.1 = off\npower-on.2 = on\npower-on.3 = last\npower-on.4 = keep\n"
         "power-on-delay.2 = 2.5s",
         Edited([](BoardProfile& p) {
             p.rules[0].power_on = PowerOn::kOff;
             p.rules[1].power_on = PowerOn::kOn;
             p.rules[2].power_on = PowerOn::kLast;
             p.rules[3].power_on = PowerOn::kKeep;
             p.rules[1].power_on_delay = milliseconds(2500);
         })},
        {"failure, polarity, cycle and supply, each word",
         "failure.1 = off\nfailure.2 = keep\npolarity.3 = inverted\npolarity.4 = normal\n"
         "cycle.5 = 10s\nsupply.5 = yes\nsupply.6 = no",
         Edited([](BoardProfile& p) {
             // Three of the lines spell out defaults, failure.2 = keep, polarity.4 = normal and
             // supply.6 = no, so the expected profile has no edit for them.
             p.rules[0].failure = FailureState::kOff;
             p.rules[2].inverted = true;
             p.rules[4].cycle = seconds(10);
             p.rules[4].supply = true;
         })},
        // A locked relay may still say that it keeps its state.
        {"a locked relay that keeps its state at power-on",
         "lock.2 = wired to the alarm\npower-on.2 = keep", Edited([](BoardProfile& p) {
             p.rules[1].lock = "wired to the alarm";
             // A lock allows no other power-on state; the refusals further down show a locked
             // relay with on and with last.
             p.rules[1].power_on = PowerOn::kKeep;
         })},
    };
    for (const GoodProfile& c : cases) {
        ExpectRead(c);
    }
}

// A list may name a relay whose line comes later, so names cannot be resolved to relays line by
// line; that has to wait until the whole text has been read.
TEST(BoardProfileTest, ReadsGroupsAndInterlocksWhoseNamesComeLater) {
    const GoodProfile cases[] = {
        {"a group of numbers and names in any case, named later, spaces around items",
         "group.Bench = 1 , lamp,FAN\nrelay.2 = Lamp\nrelay.8 = Fan", Edited([](BoardProfile& p) {
             p.names[1] = "Lamp";
             p.names[7] = "Fan";
             // Items become bits: 1 is bit 0, lamp finds relay 2 as bit 1 and FAN finds relay 8 as
             // bit 7, which gives 1000'0011.
             p.groups = {{"Bench", 0b1000'0011}};
         })},
        {"a group of one relay", "group.Heater = 5", Edited([](BoardProfile& p) {
             p.groups = {{"Heater", 0b1'0000}};
         })},
        {"interlocks with the default gap, a gap given before its interlock in another case, and "
         "no gap",
         "interlock-gap.DOOR = 2s\ninterlock.Motor = 1, 2\ninterlock.door = 3,4,5\n"
         "interlock.Valve = 6, 7\ninterlock-gap.Valve = 0",
         Edited([](BoardProfile& p) {
             // Interlocks keep the order and spelling of their own lines. The gap line for DOOR
             // comes first in the text, yet door stays second in the list, with relays 3, 4 and 5
             // as bits 2 to 4. A gap of 0 is a value of its own, unlike a missing line, which
             // gives the default.
             p.interlocks = {{"Motor", 0b11, relayops::kDefaultInterlockGap},
                             {"door", 0b1'1100, seconds(2)},
                             {"Valve", 0b110'0000, milliseconds(0)}};
         })},
        // Interlock names only label messages, so they may be anything's.
        {"an interlock named as a relay and a group, with relays on at power-on one at a time",
         "relay.1 = Up\ngroup.Lift = 1, 2\ninterlock.Up = 1, 2\ninterlock.Lift = 3, 4\n"
         "power-on.1 = on\npower-on.2 = last\npower-on.3 = on",
         Edited([](BoardProfile& p) {
             p.names[0] = "Up";
             p.groups = {{"Lift", 0b11}};
             p.interlocks = {{"Up", 0b11, relayops::kDefaultInterlockGap},
                             {"Lift", 0b1100, relayops::kDefaultInterlockGap}};
             // Relay 1 is on and relay 2 last in the same interlock, which passes because the rule
             // counts relays with on. Relay 3 is also on but belongs to the other interlock.
             p.rules[0].power_on = PowerOn::kOn;
             p.rules[1].power_on = PowerOn::kLast;
             p.rules[2].power_on = PowerOn::kOn;
         })},
    };
    for (const GoodProfile& c : cases) {
        ExpectRead(c);
    }
}

TEST(BoardProfileTest, TellsTheInvertedRelaysAndEachRelaysInterlock) {
    const BoardProfileResult result = ParseBoardProfile(
        "polarity.2 = inverted\npolarity.3 = normal\npolarity.8 = inverted\n"
        "interlock.Motor = 1, 2\ninterlock.Door = 4, 8");
    ASSERT_EQ(result.error, "");
    // InterlockOf returns a pointer into the profile it is given, so the expected values are
    // addresses in this same object and hold as long as `result` does.
    const BoardProfile& profile = result.profile;
    // Relays 2 and 8 are bits 1 and 7; relay 3 says normal and adds nothing.
    EXPECT_EQ(relayops::InvertedRelays(profile), 0b1000'0010);
    EXPECT_EQ(relayops::InvertedRelays(BoardProfile{}), 0);
    const struct {
        int relay;
        const relayops::Interlock* interlock;
    } cases[] = {
        {1, &profile.interlocks[0]},
        {2, &profile.interlocks[0]},
        {4, &profile.interlocks[1]},
        {8, &profile.interlocks[1]},
        {3, nullptr},
        {0, nullptr},
        {9, nullptr},
    };
    for (const auto& c : cases) {
        // Numbers outside the board, 0 and 9, give null just as relay 3 does for being in no
        // interlock.
        EXPECT_EQ(relayops::InterlockOf(profile, c.relay), c.interlock) << "relay " << c.relay;
    }
}

TEST(BoardProfileTest, ReadsTheBoardsNameAndWhetherUnnamedRelaysAreShown) {
    const BoardProfileResult plain = ParseBoardProfile("relay.1 = PSU");
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain.profile.board_name, "");
    EXPECT_FALSE(plain.profile.unnamed_relays_enabled);

    const BoardProfileResult set =
        ParseBoardProfile("board-name = Bench 7 (Löten)\nunnamed-relays = enabled");
    ASSERT_EQ(set.error, "");
    // The name comes through with its spaces, brackets and non-ASCII letter unchanged.
    EXPECT_EQ(set.profile.board_name, "Bench 7 (Löten)");
    EXPECT_TRUE(set.profile.unnamed_relays_enabled);
}

TEST(BoardProfileTest, ARelayWithoutAPulseLinePulsesForOneSecond) {
    const BoardProfileResult result = ParseBoardProfile("pulse.3 = 5s");
    ASSERT_EQ(result.error, "");
    // The line for relay 3 leaves relay 1 at the default, so one pulse line does not affect other
    // relays.
    EXPECT_EQ(result.profile.pulse_durations[0], milliseconds(1000));
    EXPECT_EQ(result.profile.pulse_durations[2], milliseconds(5000));
}

// One text that must be refused, with its full message. Comparing all of it also pins the line
// number, which matters where several lines could be blamed.
struct BadProfile {
    const char* what;
    std::string_view text;
    std::string_view error;
};

void ExpectRefused(const BadProfile& c) {
    const BoardProfileResult result = ParseBoardProfile(c.text);
    EXPECT_EQ(result.error, c.error) << c.what;
    EXPECT_EQ(result.profile, BoardProfile{}) << c.what;
}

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
         "line 1: unknown key 'colour': the keys are board-name, unnamed-relays, relay.N, pulse.N, "
         "max-on.N, lock.N, "
         "power-on.N, power-on-delay.N, failure.N, "
         "polarity.N, cycle.N, supply.N, group.NAME, interlock.NAME and interlock-gap.NAME"},
        {"a key without its relay", "relay = Fan",
         "line 1: unknown key 'relay': the keys are board-name, unnamed-relays, relay.N, pulse.N, "
         "max-on.N, lock.N, "
         "power-on.N, power-on-delay.N, failure.N, "
         "polarity.N, cycle.N, supply.N, group.NAME, interlock.NAME and interlock-gap.NAME"},
        {"a key in capitals", "Relay.1 = Fan",
         "line 1: unknown key 'Relay.1': the keys are board-name, unnamed-relays, relay.N, "
         "pulse.N, max-on.N, lock.N, "
         "power-on.N, power-on-delay.N, failure.N, "
         "polarity.N, cycle.N, supply.N, group.NAME, interlock.NAME and interlock-gap.NAME"},
        {"a duration without a unit", "relay.3 = PSU\npulse.3 = 5",
         "line 2: 'pulse.3' takes a duration from 1ms to 1h such as 500ms, 3s or 1.5s, not '5'"},
    };
    for (const BadProfile& c : cases) {
        ExpectRefused(c);
    }
}

// Zero is refused as a duration, while an interlock gap also takes a bare 0 for no gap; other
// numbers need a unit even there, so 5 is refused. Words are matched in lower case, so On is not
// on. A key given twice is refused at its second line, and the message names the first. The byte
// \xff occurs in no UTF-8 text.
TEST(BoardProfileTest, RefusesABadRuleValue) {
    const BadProfile cases[] = {
        {"a rule for relay 9", "max-on.9 = 1h", "line 1: 'max-on.9': relays are numbered 1 to 8"},
        {"a rule for relay 0", "relay.1 = Fan\nlock.0 = no",
         "line 2: 'lock.0': relays are numbered 1 to 8"},
        {"a max-on past a day", "max-on.1 = 8h\nmax-on.2 = 25h",
         "line 2: 'max-on.2' takes a duration from 1ms to 24h such as 30s, 90min or 8h, not '25h'"},
        {"a max-on of 0", "max-on.1 = 0s",
         "line 1: 'max-on.1' takes a duration from 1ms to 24h such as 30s, 90min or 8h, not '0s'"},
        {"a power-on delay of 0", "power-on-delay.1 = 0",
         "line 1: 'power-on-delay.1' takes a duration from 1ms to 1h such as 500ms, 3s or 1.5s, "
         "not '0'"},
        {"a cycle past an hour", "cycle.1 = 2h",
         "line 1: 'cycle.1' takes a duration from 1ms to 1h such as 500ms, 3s or 1.5s, not '2h'"},
        {"a gap without a unit", "interlock.M = 1, 2\ninterlock-gap.M = 5",
         "line 2: 'interlock-gap.M' takes 0 for no gap or a duration from 1ms to 1h such as 500ms, "
         "3s or 1.5s, not '5'"},
        {"a power-on word in capitals", "power-on.1 = On",
         "line 1: 'power-on.1' takes off, on, last or keep, not 'On'"},
        {"failure on", "failure.3 = on", "line 1: 'failure.3' takes keep or off, not 'on'"},
        {"a polarity that is not a word of it", "polarity.1 = reversed",
         "line 1: 'polarity.1' takes normal or inverted, not 'reversed'"},
        {"supply true", "supply.1 = true", "line 1: 'supply.1' takes yes or no, not 'true'"},
        {"unnamed relays shown", "unnamed-relays = shown",
         "line 1: 'unnamed-relays' takes enabled or disabled, not 'shown'"},
        {"an empty board name", "board-name =",
         "line 1: 'board-name' takes the board's name in UTF-8, such as 'Bench 7', not ''"},
        {"a board name given twice", "board-name = A\nboard-name = B",
         "line 2: 'board-name' is given twice, first on line 1"},
        {"a lock without a reason", "lock.2 =",
         "line 1: 'lock.2' takes the reason that refusals give, such as 'feeds the freezer', not "
         "an empty text"},
        {"a lock's reason that is not UTF-8", "lock.2 = gesperrt \xff",
         "line 1: the reason in 'lock.2' is not UTF-8"},
        {"a rule given twice", "supply.1 = yes\nsupply.1 = no",
         "line 2: 'supply.1' is given twice, first on line 1"},
    };
    for (const BadProfile& c : cases) {
        ExpectRefused(c);
    }
}

TEST(BoardProfileTest, RefusesAGroupOrInterlockNameThatIsNoneOrTaken) {
    const BadProfile cases[] = {
        {"an empty group name", "group. = 1", "line 1: a group has an empty name"},
        {"a number as a group name", "group.3 = 1",
         "line 1: '3' is a number, not a name for a group"},
        {"a group name that is not UTF-8", "group.Licht \xe4 = 1",
         "line 1: the name of a group is not UTF-8"},
        {"a group named as an earlier relay", "relay.3 = Fan\ngroup.fan = 1, 2",
         "line 2: group 'fan' is named as relay 3 is (names match without regard to case)"},
        {"a relay named as an earlier group", "group.Lights = 1, 2\nrelay.3 = LIGHTS",
         "line 2: relay 3 is named 'LIGHTS' as group 'Lights' is (names match without regard to "
         "case)"},
        {"two groups of one name", "group.All = 1\ngroup.all = 2",
         "line 2: group 'all' is named as group 'All' is (names match without regard to case)"},
        {"a number as an interlock name", "interlock.-1 = 1, 2",
         "line 1: '-1' is a number, not a name for an interlock"},
        {"two interlocks of one name", "interlock.Motor = 1, 2\ninterlock.MOTOR = 3, 4",
         "line 2: interlock 'MOTOR' is named as interlock 'Motor' is (names match without regard "
         "to case)"},
    };
    for (const BadProfile& c : cases) {
        ExpectRefused(c);
    }
}

// Duplicates are looked for after names are resolved, so 3, 4, fan lists relay 3 twice when a
// later line names relay 3 Fan. The error carries the line of the list, not that of the name. Gap
// lines are matched to interlocks without regard to case, so Up and UP are the same gap, and the
// message uses the interlock's spelling.
TEST(BoardProfileTest, RefusesABadRelayListOnItsLine) {
    const BadProfile cases[] = {
        {"an empty list", "relay.1 = Fan\ngroup.All =",
         "line 2: 'group.All' lists no relays: a list is relay numbers or names separated by "
         "commas, such as 1, 3, Fan"},
        {"an empty item", "group.All = 1,,2",
         "line 1: 'group.All' has an empty item: a list is relay numbers or names separated by "
         "commas, such as 1, 3, Fan"},
        {"a comma at the end", "interlock.M = 1, 2,",
         "line 1: 'interlock.M' has an empty item: a list is relay numbers or names separated by "
         "commas, such as 1, 3, Fan"},
        {"relay 9", "group.All = 1, 9",
         "line 1: 'group.All' lists '9': relays are numbered 1 to 8"},
        // The name is looked for in the whole file, yet the error is on the list's line.
        {"a name no relay has, before the names", "group.All = Lamp, Fan\nrelay.1 = Lamp",
         "line 1: 'group.All' lists 'Fan', which is no relay's name: a list takes relay numbers 1 "
         "to 8 and the names relay.N gives"},
        {"a group in a list", "group.A = 1\ngroup.B = A, 2",
         "line 2: 'group.B' lists 'A', a group: a list takes relays only, relay numbers 1 to 8 and "
         "the names relay.N gives"},
        {"a relay by number and by a later name", "interlock.M = 3, 4, fan\nrelay.3 = Fan",
         "line 1: 'interlock.M' lists relay 3 twice"},
        {"an interlock of one relay", "interlock.M = 4",
         "line 1: 'interlock.M' lists one relay: an interlock takes two relays or more"},
        {"a relay in two interlocks", "interlock.Up = 1, 2\nrelay.1 = Fan\ninterlock.Down = 3, fan",
         "line 3: relay 1 is in interlock 'Up' already (line 1): a relay is in one interlock at "
         "most"},
        {"a gap for no interlock", "interlock.Up = 1, 2\ninterlock-gap.Down = 1s",
         "line 2: 'interlock-gap.Down' is for an interlock the profile does not have: it needs a "
         "line interlock.Down = LIST"},
        {"one interlock's gap twice, in two cases",
         "interlock-gap.Up = 1s\ninterlock.Up = 1, 2\ninterlock-gap.UP = 2s",
         "line 3: the gap of interlock 'Up' is given twice, first on line 1"},
    };
    for (const BadProfile& c : cases) {
        ExpectRefused(c);
    }
}

TEST(BoardProfileTest, RefusesRulesThatContradictOnTheLineThatMakesIt) {
    const BadProfile cases[] = {
        {"power-on after the lock", "lock.3 = fridge\nrelay.1 = Fan\npower-on.3 = on",
         "line 3: relay 3 is locked (lock.3, line 1) but switched at power-on (power-on.3, line "
         "3): a locked relay's power-on state must be keep"},
        {"the lock after power-on", "power-on.3 = last\nlock.3 = fridge",
         "line 2: relay 3 is locked (lock.3, line 2) but switched at power-on (power-on.3, line "
         "1): a locked relay's power-on state must be keep"},
        {"the interlock after both power-on lines",
         "power-on.1 = on\npower-on.2 = on\ninterlock.Motor = 1, 2",
         "line 3: relays 1 and 2 of interlock 'Motor' (line 3) both come on at power-on "
         "(power-on.1, line 1; power-on.2, line 2): one relay of an interlock at most has "
         "power-on = on"},
        // Of 2, 3 and 4, the pair that is complete first is 3 and 4.
        {"the pair that is complete first of three relays on",
         "interlock.Door = 2, 3, 4\npower-on.4 = on\npower-on.3 = on\npower-on.2 = on",
         "line 3: relays 3 and 4 of interlock 'Door' (line 1) both come on at power-on "
         "(power-on.3, line 3; power-on.4, line 2): one relay of an interlock at most has "
         "power-on = on"},
        {"a contradiction before a bad list", "lock.1 = x\npower-on.1 = on\ngroup.G = Nope",
         "line 2: relay 1 is locked (lock.1, line 1) but switched at power-on (power-on.1, line "
         "2): a locked relay's power-on state must be keep"},
    };
    for (const BadProfile& c : cases) {
        ExpectRefused(c);
    }
}

}  // namespace
