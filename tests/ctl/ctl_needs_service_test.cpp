// ctl without the service, on the simulated board, asked for what only the
// service keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim_board_fixture.h"

namespace {

using ctltest::Finished;
using ctltest::SimBoardFixture;

// One command that ctl must turn down when no service answers, with the reason it must give.
struct NeedsServiceCase {
    // It becomes the test's name suffix, so it may hold letters and digits only and must differ
    // from the others.
    const char* name;
    std::vector<std::string> words;  // "{folder}" stands for the test's folder
    std::string reason;  // the refusal, after "refused, nothing was latched: ", also with it
};

std::string WithFolder(std::string text, const std::filesystem::path& folder) {
    for (std::size_t at; (at = text.find("{folder}")) != std::string::npos;) {
        // 8 is the length of "{folder}". The loop searches again after each replacement until none
        // is left, so a text may use it more than once or not at all.
        text.replace(at, 8, folder.string());
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const NeedsServiceCase& c) {
    return out << c.name;
}

// The fixture is a GoogleTest test class already, so the parameter comes in through the interface
// alone; TestWithParam would add a second Test base.
class CtlNeedsServiceTest : public SimBoardFixture,
                            public ::testing::WithParamInterface<NeedsServiceCase> {};

// What only the service keeps is refused without it, exit 4, with what to
// start; nothing is latched and a hold's command is not run.
TEST_P(CtlNeedsServiceTest, IsRefusedWithWhatToStart) {
    // The limit on relay 2 matters just to the MaximumOnTime case, whose "on 1 2" includes that
    // relay. The others are refused by their verb, whatever the profile says.
    WriteProfile("max-on.2 = 1min\n");
    std::vector<std::string> words;
    for (const std::string& word : GetParam().words) {
        words.push_back(WithFolder(word, folder_));
    }
    const Finished run = Run(words, true);
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tarnwick-ctl: refused, nothing was latched: " +
                           WithFolder(GetParam().reason, folder_) + "\n");
    // The hold's command would have created this file by touch, so its absence shows that the
    // command was not run.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "ran"));
    // No trace file at all is as good an outcome as an empty one, so it counts as no accesses.
    const std::vector<std::string> accesses =
        std::filesystem::exists(trace_file_) ? TraceAccesses() : std::vector<std::string>{};
    // What is ruled out is a write to the data register; reading it or touching the control
    // register does not fail the test.
    EXPECT_TRUE(std::none_of(accesses.begin(), accesses.end(), [](const std::string& access) {
        return access.starts_with("W 0x0378");
    })) << "latched without the service";
}

// The text keeps "{folder}" as a placeholder, since the table is built before a fixture has a
// folder; the test fills it in before comparing.
std::string StartIt(const std::string& verb) {
    return "'" + verb +
           "' needs tarnwickd serving the port at $378, and none answers on "
           "{folder}/run/378.sock. Start it with sudo systemctl start tarnwickd (its port is set "
           "in "
           "/etc/tarnwick/tarnwickd.conf), or run tarnwickd --port 0x378.";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CtlNeedsServiceTest,
    ::testing::Values(NeedsServiceCase{"Hold",
                                       {"hold", "3", "on", "--", "touch", "{folder}/ran"},
                                       StartIt("hold")},
                      NeedsServiceCase{"Lock", {"lock", "3", "being", "serviced"}, StartIt("lock")},
                      NeedsServiceCase{"Unlock", {"unlock", "3"}, StartIt("unlock")},
                      NeedsServiceCase{"MaximumOnTime",
                                       {"on", "1", "2"},
                                       "relay 2 has a maximum on-time, which only tarnwickd "
                                       "keeps: start it (systemctl start tarnwickd) and switch "
                                       "through it"}),
    [](const ::testing::TestParamInfo<NeedsServiceCase>& info) { return info.param.name; });

}  // namespace
