// history's command line, and its line for an entry.
#include "ctl/history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "ctl/command_line.h"

namespace {

using ctl::Invocation;

struct HistoryLine {
    std::vector<std::string> words;
    std::optional<int> relay;
    std::optional<std::size_t> limit;
    bool json = false;
};

std::ostream& operator<<(std::ostream& out, const HistoryLine& line) {
    for (const std::string& word : line.words) {
        out << word << ' ';
    }
    return out;
}

class HistoryCommandLineTest : public testing::TestWithParam<HistoryLine> {};

TEST_P(HistoryCommandLineTest, AsksForTheRelayAndTheLimitGiven) {
    relayops::BoardProfile profile;
    // Names are indexed from zero, so this names relay 3; the row asking for "bench psu" expects
    // 3, which also shows that case does not matter.
    profile.names[2] = "Bench PSU";
    // The views point into the parameter's strings, which gtest keeps for the whole test, so they
    // stay valid during and after the parse.
    const std::vector<std::string_view> words(GetParam().words.begin(), GetParam().words.end());
    const Invocation invocation = ctl::ParseCommandLine(words, profile);
    ASSERT_EQ(invocation.action, Invocation::Action::kHistory) << invocation.error;
    EXPECT_EQ(invocation.history_relay, GetParam().relay);
    EXPECT_EQ(invocation.options.limit, GetParam().limit);
    EXPECT_EQ(invocation.options.json, GetParam().json);
}

// The rows put options before and after the command word and use both `--limit=N` and `--limit N`.
// In the last row 1 belongs to --limit and 8 is still taken as the relay.
INSTANTIATE_TEST_SUITE_P(
    Lines, HistoryCommandLineTest,
    testing::Values(HistoryLine{{"history"}, std::nullopt, std::nullopt},
                    HistoryLine{{"history", "3", "--limit", "20"}, 3, 20},
                    HistoryLine{{"--limit=1000", "-j", "history", "bench psu"}, 3, 1000, true},
                    HistoryLine{{"history", "--limit", "1", "8"}, 8, 1}));

struct EntryCase {
    const char* name;
    const char* entry;
    std::optional<std::string> text;
};

std::ostream& operator<<(std::ostream& out, const EntryCase& c) {
    return out << c.name;
}

class HistoryTextTest : public testing::TestWithParam<EntryCase> {
protected:
    // Two hours east of UTC, without any zone file.
    HistoryTextTest() {
        // Copied into a string, because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* zone = std::getenv("TZ")) {
            zone_ = zone;
        }
        // POSIX counts the offset westwards, so -2 means two hours ahead of UTC: 01:10Z reads as
        // 03:10.
        setenv("TZ", "TWK-2", 1);
        tzset();
    }
    ~HistoryTextTest() override {
        if (zone_) {
            setenv("TZ", zone_->c_str(), 1);
        } else {
            // A TZ that was not set must go away again: an empty one would mean UTC, not the
            // machine's zone.
            unsetenv("TZ");
        }
        tzset();
    }

    std::optional<std::string> zone_;
};

TEST_P(HistoryTextTest, IsTheLocalTimeAndTheLogLine) {
    EXPECT_EQ(ctl::HistoryText(GetParam().entry), GetParam().text);
}

// The first row's .999 is dropped, not rounded up. In the second, 23:30Z plus two hours crosses
// into 2027, and an entry of door "service" shows neither door nor caller. An entry without a
// usable time gives no line at all.
INSTANTIATE_TEST_SUITE_P(
    Entries, HistoryTextTest,
    testing::Values(
        EntryCase{"AnHttpCommand",
                  R"({"at":"2026-12-18T01:10:00.999Z","door":"http","caller":"user ann from )"
                  R"(192.0.2.7","user":"ann","command":"on 3","relays":[3],"before":0,)"
                  R"("after":4,"outcome":"latched","result":"latched 0x04"})",
                  "2026-12-18 03:10:00 http user ann from 192.0.2.7: on 3: latched 0x04"},
        EntryCase{"TheServicesOwnWorkIntoTheNextYear",
                  R"({"at":"2026-12-31T23:30:00.000Z","door":"service","command":"pulse 2 )"
                  R"(ended","relays":[2],"result":"latched 0x00"})",
                  "2027-01-01 01:30:00 pulse 2 ended: latched 0x00"},
        EntryCase{"NoTime", R"({"door":"http","command":"on 3","result":"latched 0x04"})",
                  std::nullopt},
        EntryCase{"ATimeWithoutItsZone",
                  R"({"at":"2026-12-18T01:10:00.000","door":"http","command":"on 3"})",
                  std::nullopt},
        EntryCase{"NoObject", R"(["2026-12-18T01:10:00.000Z"])", std::nullopt}),
    [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

}  // namespace
