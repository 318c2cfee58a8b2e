/*
 * Checks how an MQTT topic and payload become one IncomingMessage: a command for the board, a
 * question about the state, the news that Home Assistant is online, nothing to do, or a rejection
 * with its reason. The small builders make the expected values, and one table runs them against
 * ReadIncomingMessage with a fixed set of topics and a profile with two groups. The other tests
 * cover what that reading rests on: the topic names, the ids that stand for group names in topics,
 * and the cleaning of text for the log.
 */
#include "tarnwickd/mqtt/incoming_message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tarnwickd {

// A failure shows the reason, not the bytes of the string.
void PrintTo(const RejectedMessage& rejected, std::ostream* out) {
    *out << "rejected: " << rejected.reason;
}

}  // namespace tarnwickd

namespace {

using relayops::RelaySwitch;
using std::chrono::milliseconds;
using tarnwickd::HomeAssistantOnline;
using tarnwickd::IncomingMessage;
using tarnwickd::NothingToDo;
using tarnwickd::RejectedMessage;
using tarnwickd::StateQuery;

// The relay must be 1 to 8, as it becomes the bit relay - 1: relay 3 gives 1 << 2 = 0x04. A 0
// would shift by a negative count.
IncomingMessage SwitchCommand(int relay, RelaySwitch how) {
    return relayops::Command(
        relayops::SwitchRelays{how, static_cast<std::uint8_t>(1u << (relay - 1))});
}

IncomingMessage PulseCommand(int relay, std::chrono::milliseconds duration) {
    return relayops::Command(relayops::PulseRelay{relay, duration});
}

IncomingMessage ByteCommand(std::uint8_t byte) {
    return relayops::Command(relayops::SetByte{byte});
}

// Without a duration the command says that none was given, which differs from any number of
// milliseconds. An empty payload and PRESS both come out this way.
IncomingMessage CycleCommand(std::uint8_t relays,
                             std::optional<std::chrono::milliseconds> duration = std::nullopt) {
    return relayops::Command(relayops::CycleRelays{relays, duration});
}

IncomingMessage GroupCommand(std::uint8_t relays, RelaySwitch how) {
    return relayops::Command(relayops::SwitchRelays{how, relays});
}

struct Case {
    std::string topic;
    std::string payload;
    IncomingMessage expected;
};

// In order: the board's id, the base topic, the discovery prefix and the birth topic.
const tarnwickd::Topics kTopics("bench-07", "tarnwick/bench-07", "homeassistant",
                                "homeassistant/status");
// Must equal the base given to kTopics. If they differed, the topics built from it below would be
// rejected as not being command topics.
const std::string kBase = "tarnwick/bench-07";

// "dut" is relays 1 and 2 (0x01 | 0x02), "Bench PSU" is relay 3. The second name has a capital and
// a space, so its id in a topic, bench_20psu, differs from the name.
relayops::BoardProfile GroupsProfile() {
    relayops::BoardProfile profile;
    profile.groups = {{"dut", 0x03}, {"Bench PSU", 0x04}};
    return profile;
}

// The reason is compared in full, so a change of wording has to be made in the expected texts as
// well.
RejectedMessage Rejected(const std::string& reason) {
    return RejectedMessage{reason};
}

// The first part of the table is accepted, the second rejected. Words such as ON and PRESS are
// read without regard to case and surrounding blanks, but topic levels must match exactly: Relay
// and SET are refused.
TEST(IncomingMessage, ReadsEveryCommandAndRejectsTheRest) {
    const std::string kNotACommand =
        "not a command topic (relay/N/set, relay/N/pulse, relay/N/cycle, group/NAME/set or set "
        "under the board's topic)";
    const std::string kSwitchWords = "expected ON, OFF or TOGGLE";
    const std::string kPulseLength = "expected a pulse length in milliseconds, 1 to 3600000";
    const std::string kByte = "expected a byte 0 to 255 ($A5, 0xA5 or 165)";
    const std::string kCycle =
        "expected nothing, PRESS or a time off in milliseconds, 1 to 3600000";
    // Rows that fix an order or a limit: relay 9 with an empty payload is a missing relay, not a
    // state query. A payload of 65 bytes is refused for its length before its words are looked at.
    // The number of twenty nines does not fit in 64 bits and must be refused, not wrapped into the
    // range. "03" is no spelling of 3. Payloads with a NUL inside are built with an explicit
    // length, or the string would end there.
    const Case cases[] = {
        {kBase + "/relay/3/set", "ON", SwitchCommand(3, RelaySwitch::kOn)},
        {kBase + "/relay/1/set", "off", SwitchCommand(1, RelaySwitch::kOff)},
        {kBase + "/relay/8/set", "Toggle", SwitchCommand(8, RelaySwitch::kToggle)},
        {kBase + "/relay/8/set", "ON\n", SwitchCommand(8, RelaySwitch::kOn)},
        {kBase + "/relay/2/pulse", "1", PulseCommand(2, milliseconds(1))},
        {kBase + "/relay/2/pulse", "3600000", PulseCommand(2, milliseconds(3600000))},
        {kBase + "/set", "$A5", ByteCommand(0xA5)},
        {kBase + "/set", "0xa5", ByteCommand(0xA5)},
        {kBase + "/set", "165", ByteCommand(0xA5)},
        {kBase + "/set", "0", ByteCommand(0)},
        // A set without a word asks for the state, as relay firmware answers.
        {kBase + "/relay/3/set", "", StateQuery{3}},
        {kBase + "/relay/8/set", "  \n", StateQuery{8}},
        {"homeassistant/status", "online", HomeAssistantOnline{}},
        // A Home Assistant button sends PRESS; nothing or PRESS is the
        // profile's cycle length.
        {kBase + "/relay/3/cycle", "", CycleCommand(0x04)},
        {kBase + "/relay/3/cycle", "PRESS", CycleCommand(0x04)},
        {kBase + "/relay/3/cycle", "press\n", CycleCommand(0x04)},
        {kBase + "/relay/8/cycle", "5000", CycleCommand(0x80, milliseconds(5000))},
        {kBase + "/group/dut/set", "ON", GroupCommand(0x03, RelaySwitch::kOn)},
        {kBase + "/group/bench_20psu/set", "off", GroupCommand(0x04, RelaySwitch::kOff)},
        {kBase + "/group/dut/set", "", tarnwickd::GroupStateQuery{"dut", 0x03}},
        {"homeassistant/status", "offline", NothingToDo{}},

        {kBase + "/relay/3/set", "ONN", Rejected(kSwitchWords)},
        {kBase + "/relay/3/set", "1", Rejected(kSwitchWords)},
        {kBase + "/relay/3/set", std::string("O\0N", 3), Rejected(kSwitchWords)},
        {kBase + "/relay/3/set", "\xff\xfe\x01", Rejected(kSwitchWords)},
        {kBase + "/relay/2/pulse", "", Rejected("empty payload")},
        {kBase + "/set", " ", Rejected("empty payload")},
        {kBase + "/relay/9/set", "", Rejected("no relay '9' (relays are 1 to 8)")},
        {kBase + "/relay/3/set", std::string(65, 'O'),
         Rejected("payload of 65 bytes, longer than 64")},
        {kBase + "/relay/3/set", std::string(1 << 20, 'x'),
         Rejected("payload of 1048576 bytes, longer than 64")},
        {kBase + "/relay/2/pulse", "0", Rejected(kPulseLength)},
        {kBase + "/relay/2/pulse", "3600001", Rejected(kPulseLength)},
        {kBase + "/relay/2/pulse", "99999999999999999999", Rejected(kPulseLength)},
        {kBase + "/relay/2/pulse", "500ms", Rejected(kPulseLength)},
        {kBase + "/relay/2/pulse", "-5", Rejected(kPulseLength)},
        {kBase + "/set", "256", Rejected(kByte)},
        {kBase + "/set", "ON", Rejected(kByte)},
        {kBase + "/relay/9/set", "ON", Rejected("no relay '9' (relays are 1 to 8)")},
        {kBase + "/relay/0/pulse", "5", Rejected("no relay '0' (relays are 1 to 8)")},
        {kBase + "/relay/03/set", "ON", Rejected("no relay '03' (relays are 1 to 8)")},
        {kBase + "/relay/\x01/set", "ON", Rejected("no relay '?' (relays are 1 to 8)")},
        {kBase + "/Relay/3/set", "ON", Rejected(kNotACommand)},
        {kBase + "/relay/3/SET", "ON", Rejected(kNotACommand)},
        {kBase + "/relay/3/state", "ON", Rejected(kNotACommand)},
        {kBase + "/relay/3/set/x", "ON", Rejected(kNotACommand)},
        {kBase + "/relay/3", "ON", Rejected(kNotACommand)},
        {kBase + "/state", "{}", Rejected(kNotACommand)},
        {"tarnwick/other/set", "1", Rejected(kNotACommand)},
        {kBase + "/relay/3/cycle", "0", Rejected(kCycle)},
        {kBase + "/relay/3/cycle", "PRESSED", Rejected(kCycle)},
        {kBase + "/relay/9/cycle", "", Rejected("no relay '9' (relays are 1 to 8)")},
        // Some relays of a group may be on and some off: no toggle.
        {kBase + "/group/dut/set", "TOGGLE", Rejected("expected ON or OFF")},
        {kBase + "/group/dut/set", std::string(65, 'O'),
         Rejected("payload of 65 bytes, longer than 64")},
        // The topic takes the group's id, not its name.
        {kBase + "/group/DUT/set", "ON", Rejected("no group 'DUT' in the board profile")},
        {kBase + "/group/Bench PSU/set", "ON",
         Rejected("no group 'Bench PSU' in the board profile")},
        {kBase + "/group/\xff/set", "ON", Rejected("no group '?' in the board profile")},
        {kBase + "/group/dut/state", "ON", Rejected(kNotACommand)},
        {kBase + "/group/dut/pulse", "5", Rejected(kNotACommand)},
        {kBase + "/group/dut", "ON", Rejected(kNotACommand)},
    };
    const relayops::BoardProfile profile = GroupsProfile();
    for (const Case& c : cases) {
        // Topics and payloads in the table hold control bytes and up to 1 MiB of text, so
        // Printable shortens them for the failure message.
        EXPECT_EQ(tarnwickd::ReadIncomingMessage(kTopics, profile, c.topic, c.payload), c.expected)
            << tarnwickd::Printable(c.topic) << " <- " << tarnwickd::Printable(c.payload);
    }
}

TEST(Printable, KeepsALogLineOneLineAndShort) {
    // The replacement works byte by byte: the newline, 0x7f and each of the two bytes of the UTF-8
    // letter become one question mark.
    EXPECT_EQ(tarnwickd::Printable("a\nb\x7f\xc3\xa4"), "a?b???");
    // The cut is at 200 characters and the dots come on top, so the result is 203 long.
    EXPECT_EQ(tarnwickd::Printable(std::string(300, 'x')), std::string(200, 'x') + "...");
}

// The four arguments share no prefix here, so a topic built from the wrong one shows up. Command
// and state topics hang off the base, while config topics use the discovery prefix and the board's
// id.
TEST(Topics, FollowTheBaseTheDiscoveryPrefixAndTheBirthTopicApart) {
    const tarnwickd::Topics topics("b_1", "lab/relays/b1", "ha/lab", "hass/birth");
    EXPECT_EQ(topics.RelaySet(3), "lab/relays/b1/relay/3/set");
    EXPECT_EQ(topics.RelayPulse(3), "lab/relays/b1/relay/3/pulse");
    EXPECT_EQ(topics.RelayState(3), "lab/relays/b1/relay/3/state");
    EXPECT_EQ(topics.RelayCycle(3), "lab/relays/b1/relay/3/cycle");
    EXPECT_EQ(topics.GroupSet("dut"), "lab/relays/b1/group/dut/set");
    EXPECT_EQ(topics.GroupState("dut"), "lab/relays/b1/group/dut/state");
    EXPECT_EQ(topics.ByteSet(), "lab/relays/b1/set");
    EXPECT_EQ(topics.State(), "lab/relays/b1/state");
    EXPECT_EQ(topics.Availability(), "lab/relays/b1/availability");
    EXPECT_EQ(topics.SwitchConfig(3), "ha/lab/switch/tarnwick_b_1_3/config");
    EXPECT_EQ(topics.ButtonConfig(3), "ha/lab/button/tarnwick_b_1_3_pulse/config");
    EXPECT_EQ(topics.CycleButtonConfig(3), "ha/lab/button/tarnwick_b_1_3_cycle/config");
    EXPECT_EQ(topics.GroupSwitchConfig("dut"), "ha/lab/switch/tarnwick_b_1_group_dut/config");
    EXPECT_EQ(topics.HomeAssistantStatus(), "hass/birth");
    EXPECT_EQ(topics.ByteSensorConfig(), "ha/lab/sensor/tarnwick_b_1_byte/config");
    const std::vector<std::string> configs = topics.DiscoveryConfigs();
    // 17 matches a switch and a pulse button for each of the eight relays plus the byte sensor.
    ASSERT_EQ(configs.size(), 17u);
    EXPECT_EQ(configs.front(), topics.SwitchConfig(1));
    EXPECT_EQ(configs.back(), topics.ByteSensorConfig());
    // A set drops duplicates, so an unchanged size means that no two configs share a topic, where
    // one would overwrite the other.
    EXPECT_EQ(std::set<std::string>(configs.begin(), configs.end()).size(), 17u);

    // A supply's button and each group's switch come after them.
    relayops::BoardProfile profile = GroupsProfile();
    // Index 1 is relay 2, which is why its cycle button, and no other, is expected below.
    profile.rules[1].supply = true;
    std::vector<std::string> expected = configs;
    expected.push_back(topics.CycleButtonConfig(2));
    expected.push_back(topics.GroupSwitchConfig("dut"));
    expected.push_back(topics.GroupSwitchConfig("bench_20psu"));
    // Vectors compare in order, so this also fixes that the additions leave the first 17 in place
    // and that groups follow the profile's order.
    EXPECT_EQ(topics.DiscoveryConfigs(profile), expected);
}

std::string Repeated(const std::string& text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) {
        repeated += text;
    }
    return repeated;
}

// Letters are put in lower case; digits and the hyphen stay. Any other byte becomes an underscore
// and two hexadecimal digits, so a blank is _20. The underscore itself is escaped as _5f:
// otherwise "Bench PSU" and "bench_20psu" would get the same id.
TEST(GroupId, MakesEveryNameASafeTopicLevelAndKeepsDifferentNamesApart) {
    // The limit of 96 applies to the finished id, not to the name: 32 plus signs make 32 * 3 = 96
    // characters and pass, 33 make 99 and give no id.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"dut", "dut"},
        {"DUT-2", "dut-2"},
        {"Bench PSU", "bench_20psu"},
        {"bench_20psu", "bench_5f20psu"},
        {"a/b+c#", "a_2fb_2bc_23"},
        {std::string("n\0ul", 4), "n_00ul"},
        {"Netzteil \xc3\xa4", "netzteil_20_c3_a4"},
        {std::string(96, 'a'), std::string(96, 'a')},
        {std::string(97, 'a'), std::nullopt},
        {std::string(32, '+'), Repeated("_2b", 32)},
        {std::string(33, '+'), std::nullopt},
    };
    for (const auto& [name, id] : cases) {
        EXPECT_EQ(tarnwickd::GroupId(name), id) << tarnwickd::Printable(name);
        if (id) {
            // The allowed set leaves out the slash, the plus and the hash, which separate levels
            // or act as wildcards in MQTT topics.
            EXPECT_EQ(id->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-"),
                      std::string::npos)
                << *id;
        }
    }
}

// The discovery prefix here is "ha" and the birth topic lies outside it. The empty profile is
// enough, as no group is addressed.
TEST(IncomingMessage, TheBirthIsHeardOnTheBirthTopicOnly) {
    const tarnwickd::Topics topics("b", "tarnwick/b", "ha", "hass/status");
    EXPECT_EQ(tarnwickd::ReadIncomingMessage(topics, {}, "hass/status", "online"),
              IncomingMessage(HomeAssistantOnline{}));
    // This would be the birth topic if it were derived from the prefix. It has to be rejected like
    // any unknown topic.
    EXPECT_EQ(tarnwickd::ReadIncomingMessage(topics, {}, "ha/status", "online"),
              IncomingMessage(
                  RejectedMessage{"not a command topic (relay/N/set, relay/N/pulse, relay/N/cycle, "
                                  "group/NAME/set or set under the board's topic)"}));
}

}  // namespace
