// tarnwickd-failsafe as the units run it after tarnwickd ended: on a
// simulated board in a file, with a state folder of the test's own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "service_run.h"

namespace mqtttest {
namespace {

using namespace std::chrono_literals;

// Relay 2 off, and relay 3, whose load is on while its bit is 0.
constexpr const char* kProfile = "failure.2 = off\nfailure.3 = off\npolarity.3 = inverted\n";
// Stands for systemd's INVOCATION_ID. The marker holds this id, which is how the failsafe tells
// the run that just ended from an earlier one.
constexpr const char* kRun = "5f1c0d3e9a7b4c2d8e6f0a1b2c3d4e5f";

class FailsafeTest : public testing::Test {
protected:
    // run_ is already built when this body runs, so its paths can be used here. GoogleTest makes a
    // new fixture for each test, and the profile is written anew each time; a test that needs
    // another one overwrites it.
    FailsafeTest() {
        mkdir(State().c_str(), 0700);
        run_.Write("board.conf", kProfile);
    }

    std::string State() const { return run_.Path("state"); }
    // The marker is named after the port, 378, and tells the failsafe that a run bound it.
    std::string Marker() const { return State() + "/bound-378"; }

    // A board whose data register holds `byte`, latched once.
    void BoardHolding(unsigned byte) const {
        char line[128];
        std::snprintf(line, sizeof line,
                      "port $378 data 0x%02x control 0xdf latched 0x%02x latches 1\n", byte, byte);
        // The counter starts at 1, so a latch made by the failsafe shows as 2 even if the byte
        // were the same. The other two ports are written as idle.
        run_.Write("board", std::string(line) +
                                "port $278 data 0x00 control 0x00 latched 0x00 latches 0\n"
                                "port $3BC data 0x00 control 0x00 latched 0x00 latches 0\n");
    }

    struct Outcome {
        // An empty optional equals no exit code, so a check against 0 or 1 also fails when no
        // status was obtained.
        std::optional<int> status;
        std::string log;
    };

    // The failsafe with the service's environment and `environment` over it.
    Outcome Failsafe(const std::map<std::string, std::string>& environment,
                     const std::vector<std::string>& extra = {}) const {
        // Extra arguments go after the fixed ones.
        std::vector<std::string> argv = {TARNWICKD_FAILSAFE_BINARY, "--config",
                                         run_.Path("empty.conf")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The defaults describe a failsafe on the simulated board, with the same run id and state
        // folder as the service. SERVICE_RESULT is left out, so each test has to say how the
        // service ended.
        std::map<std::string, std::string> env = {
            {"LPTIO_DRIVER", "sim"},      {"LPTIO_SIM_FILE", run_.Path("board")},
            {"LPTIO_TRACE", ""},          {"TARNWICK_BOARD_CONFIG", run_.Path("board.conf")},
            {"STATE_DIRECTORY", State()}, {"INVOCATION_ID", kRun},
            {"JOURNAL_STREAM", ""},
        };
        for (const auto& [name, value] : environment) {
            // Assignment replaces a default or adds a new name: LPTIO_DRIVER given as ppdev takes
            // the place of sim, and SERVICE_RESULT is added.
            env[name] = value;
        }
        ChildProcess failsafe(argv, env, run_.Path("failsafe.log"));
        // The braces evaluate left to right, so the log is read after the wait for the process to
        // end.
        return {failsafe.WaitForExit(10s), run_.Log("failsafe.log")};
    }

    ServiceRun run_;
};

TEST_F(FailsafeTest, LatchesTheFailureStateOnceAfterAKilledRunThatBoundThePort) {
    // A marker that a power cut left: the start replaces it with its own.
    run_.Write("state/bound-378", "an earlier run\n");
    // The service gets the same folder and run id that Failsafe() passes later; a difference in
    // either would make the failsafe keep the relays.
    const std::map<std::string, std::string> systemd = {{"STATE_DIRECTORY", State()},
                                                        {"INVOCATION_ID", kRun}};
    run_.Start({"--start-state", "$4A"}, systemd);
    // The kill must come after this line is logged, since by then the port is bound and the start
    // state latched.
    ASSERT_TRUE(run_.WaitForLog("start on $378: latched")) << run_.Log();
    // Shows that the id left by the earlier run was replaced, not added to.
    EXPECT_EQ(ReadFile(Marker()), std::string(kRun) + "\n");
    run_.Process().Signal(SIGKILL);
    // A process ended by a signal is reported as the negative signal number. SIGKILL cannot be
    // caught, so the service has no chance to clean up and its marker stays.
    ASSERT_EQ(run_.Process().WaitForExit(5s), -SIGKILL);

    // Read before the failsafe runs, as the base for both the expected byte and the latch count.
    const int held = run_.Latched();
    const long latches = run_.Latches();
    const Outcome outcome = Failsafe({{"SERVICE_RESULT", "signal"}});
    EXPECT_EQ(outcome.status, 0) << outcome.log;
    // Relays 2 and 3 are bits 0x02 and 0x04. Relay 2 goes off by clearing its bit, relay 3 is
    // inverted and goes off by setting it. From 0x4A, clearing both gives 0x48 and setting 0x04
    // gives 0x4C; the other relays keep their bits.
    const int expected = (held & ~0x06) | 0x04;
    EXPECT_EQ(run_.Latched(), expected);
    // Exactly one more latch: both relays change in a single write, with no state in between.
    EXPECT_EQ(run_.Latches(), latches + 1);
    char line[160];
    std::snprintf(line, sizeof line,
                  "tarnwickd ended with result 'signal': latched 0x%02X on $378 (failure state: "
                  "relays 2, 3 off; it held 0x%02X)\n",
                  static_cast<unsigned>(expected), static_cast<unsigned>(held));
    // Compares the whole log, so a second line would fail as well.
    EXPECT_EQ(outcome.log, line);
    EXPECT_FALSE(std::filesystem::exists(Marker()));
}

// A marker that an earlier run left (a power cut, a failsafe that never
// ran) goes before the bind: a start that cannot bind leaves none.
TEST_F(FailsafeTest, AStartThatCannotBindThePortLeavesNoMarker) {
    // The marker carries the very id the new run gets. Left in place, it would pass for proof that
    // this run had bound the port.
    run_.Write("state/bound-378", std::string(kRun) + "\n");
    // The service is switched from the simulated board to ppdev with a device path that does not
    // exist, so the bind fails and the process exits with 1.
    const auto service = run_.Launch({}, {{"STATE_DIRECTORY", State()},
                                          {"INVOCATION_ID", kRun},
                                          {"LPTIO_DRIVER", "ppdev"},
                                          {"LPTIO_MAP", "378=/nonexistent/parport0"}});
    ASSERT_EQ(service->WaitForExit(10s), 1) << run_.Log();
    EXPECT_FALSE(std::filesystem::exists(Marker())) << run_.Log();
}

TEST_F(FailsafeTest, WithoutAStateFolderTheServiceSaysTheFailureStateCannotBeLatched) {
    // Only the log is checked: the service has to give this warning itself, at its start, and name
    // the relays that would be left as they are.
    run_.Start({}, {{"STATE_DIRECTORY", ""}});
    EXPECT_TRUE(run_.WaitForLog(
        "no state folder (state-directory, or systemd's $STATE_DIRECTORY): should tarnwickd end "
        "unasked, the failure state will not be latched (relays 2, 3 off)"))
        << run_.Log();
}

struct DecisionCase {
    const char* name;
    std::map<std::string, std::string> environment;  // over the test's
    // No value means that no marker is written, which differs from a marker with another run's id;
    // the table has both.
    std::optional<std::string> marker;               // none: no marker file
    std::string profile = kProfile;
    int status = 0;
    // Searched for as a part of the log, so a row may give only the words that matter to it.
    std::string log;
    // Rows that expect the relays to be kept leave this out. The test then expects the byte and
    // the latch count that the board started with.
    int latched = -1;  // -1: nothing latched
};

void PrintTo(const DecisionCase& c, std::ostream* out) {
    *out << c.name;
}

class FailsafeDecisions : public FailsafeTest, public testing::WithParamInterface<DecisionCase> {};

// The board holds 0x4A: relay 2 on, relay 3's load on (its bit 0).
TEST_P(FailsafeDecisions, LatchOnlyWhenARunThatBoundThePortEndedUnasked) {
    const DecisionCase& c = GetParam();
    BoardHolding(0x4A);
    // Overwrites the profile from the fixture's constructor, before the failsafe reads it.
    run_.Write("board.conf", c.profile);
    if (c.marker) {
        run_.Write("state/bound-378", *c.marker);
    }
    const Outcome outcome = Failsafe(c.environment);
    EXPECT_EQ(outcome.status, c.status) << outcome.log;
    EXPECT_NE(outcome.log.find(c.log), std::string::npos) << outcome.log;
    // One line per run, whatever was decided: a decision has to be logged, and only once.
    EXPECT_EQ(std::count(outcome.log.begin(), outcome.log.end(), '\n'), 1) << outcome.log;
    EXPECT_EQ(run_.Latched(), c.latched < 0 ? 0x4A : c.latched);
    // BoardHolding() counts one latch already, so 1 means untouched and 2 means one write by the
    // failsafe. This catches a needless latch of the same byte, which the value alone would not
    // show.
    EXPECT_EQ(run_.Latches(), c.latched < 0 ? 1 : 2);
    EXPECT_FALSE(std::filesystem::exists(Marker())) << "the marker goes whatever is done";
}

// The id with its newline, just as the service writes it to the marker.
const std::string kThisRun = std::string(kRun) + "\n";

// Two rows expect a latch: from 0x4A, the inverted relay 3 gives 0x4C, while normal polarity
// clears both bits and gives 0x48. The others each take away one condition, such as the unasked
// end, the matching marker, the folder or a relay set to off, and the byte stays 0x4A. An unusable
// port or an unreadable profile gives status 1, yet the marker goes there too.
INSTANTIATE_TEST_SUITE_P(
    Table, FailsafeDecisions,
    testing::Values(
        DecisionCase{"Watchdog",
                     {{"SERVICE_RESULT", "watchdog"}},
                     kThisRun,
                     kProfile,
                     0,
                     "tarnwickd ended with result 'watchdog': latched 0x4C on $378 (failure "
                     "state: relays 2, 3 off; it held 0x4A)",
                     0x4C},
        DecisionCase{"NormalPolarity",
                     {{"SERVICE_RESULT", "core-dump"}},
                     kThisRun,
                     "failure.2 = off\nfailure.3 = off\n",
                     0,
                     "latched 0x48 on $378",
                     0x48},
        DecisionCase{"CleanStop",
                     {{"SERVICE_RESULT", "success"}},
                     kThisRun,
                     kProfile,
                     0,
                     "tarnwickd ended with result 'success': relays kept"},
        DecisionCase{
            "NotRunBySystemd", {}, kThisRun, kProfile, 0, "SERVICE_RESULT is not set: relays kept"},
        DecisionCase{"NeverBound",
                     {{"SERVICE_RESULT", "exit-code"}},
                     std::nullopt,
                     kProfile,
                     0,
                     "tarnwickd ended with result 'exit-code': relays kept; that run never bound "
                     "$378"},
        DecisionCase{"MarkerOfAnotherRun",
                     {{"SERVICE_RESULT", "signal"}},
                     "0123456789abcdef0123456789abcdef\n",
                     kProfile,
                     0,
                     "that run never bound $378"},
        DecisionCase{"NoStateFolder",
                     {{"SERVICE_RESULT", "signal"}, {"STATE_DIRECTORY", ""}},
                     std::nullopt,
                     kProfile,
                     0,
                     "relays kept; no state folder"},
        DecisionCase{"NoRelayAtOff",
                     {{"SERVICE_RESULT", "oom-kill"}},
                     kThisRun,
                     "polarity.3 = inverted\n",
                     0,
                     "tarnwickd ended with result 'oom-kill': relays kept (no relay has failure "
                     "= off)"},
        DecisionCase{"PortUnusable",
                     {{"SERVICE_RESULT", "signal"},
                      {"LPTIO_DRIVER", "ppdev"},
                      {"LPTIO_MAP", "378=/nonexistent/parport0"}},
                     kThisRun,
                     kProfile,
                     1,
                     "tarnwickd ended with result 'signal': the failure state was not latched on "
                     "$378: "},
        DecisionCase{"ProfileUnreadable",
                     {{"SERVICE_RESULT", "signal"}},
                     kThisRun,
                     "failure.2 = maybe\n",
                     1,
                     "the failure state was not latched on $378: "}),
    [](const testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

// The service and its failsafe find one folder: the option's, over the
// variable's.
TEST_F(FailsafeTest, TheStateDirectoryOptionWinsOverTheVariable) {
    BoardHolding(0x4A);
    const std::string chosen = run_.Path("chosen");
    mkdir(chosen.c_str(), 0700);
    // Only the chosen folder has a marker of this run. The variable's folder holds another run's
    // id, so a failsafe that looked there would keep the relays at 0x4A.
    run_.Write("chosen/bound-378", kThisRun);
    run_.Write("state/bound-378", "0123456789abcdef0123456789abcdef\n");
    const Outcome outcome = Failsafe({{"SERVICE_RESULT", "signal"}}, {"--state-directory", chosen});
    EXPECT_EQ(outcome.status, 0) << outcome.log;
    // 0x4C is reached only through the marker in the chosen folder.
    EXPECT_EQ(run_.Latched(), 0x4C) << outcome.log;
    EXPECT_FALSE(std::filesystem::exists(chosen + "/bound-378"));
    EXPECT_TRUE(std::filesystem::exists(Marker())) << "not the failsafe's folder";
}

}  // namespace
}  // namespace mqtttest
