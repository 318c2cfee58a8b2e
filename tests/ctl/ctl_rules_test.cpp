// ctl beside the real service on the simulated board, with the rules only
// the service keeps: holds, whose relays are put back however ctl ends,
// and run-time locks; the status shows who holds what.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using ctltest::Finished;
using ctltest::ReadFile;
using ctltest::ServiceFixture;
using json = nlohmann::json;

std::string HolderOf(pid_t pid) {
    return "socket pid " + std::to_string(pid) + " uid " + std::to_string(getuid()) + " gid " +
           std::to_string(getgid());
}

class CtlRulesTest : public ServiceFixture {
protected:
    // The board at $04 (relay 3 on), latched by ctl itself, then the service.
    void StartOnFour(bool traced = false) {
        ASSERT_EQ(Run({"--quiet", "set", "$04"}).exit_code, 0);
        ASSERT_NO_FATAL_FAILURE(StartService("0x378", traced));
    }

    // The data register's writes on $378 in the trace, and the lines a
    // command appended to it ("0 ran" reads "ran"), from the latch of
    // `first` on.
    std::vector<std::string> WritesFrom(const std::string& first) const {
        std::vector<std::string> writes;
        for (const std::string& access : TraceAccesses()) {
            if (access == "W 0x0378 " + first ||
                (!writes.empty() && !access.starts_with("R ") && !access.starts_with("W 0x037A"))) {
                writes.push_back(access);
            }
        }
        return writes;
    }

    // Waits until `file` holds a whole line, and returns it.
    std::string LineOf(const std::filesystem::path& file) {
        WaitUntil([&] { return ReadFile(file).ends_with('\n'); }, file.string() + " is written");
        std::string line = ReadFile(file);
        line.pop_back();
        return line;
    }

    std::filesystem::path Here(const std::string& name) const { return folder_ / name; }
};

// Ends a program that a hold's command left behind, as the test ends.
struct LeftBehind {
    pid_t pid = 0;
    ~LeftBehind() {
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
    }
};

TEST_F(CtlRulesTest, HoldsTheRelayWhileItsCommandRunsThenPutsItBack) {
    WriteServiceProfile("lock.5 = pump out\n");
    ASSERT_NO_FATAL_FAILURE(StartOnFour(true));
    const std::string script = "echo '0 ran' >> " + trace_file_.string() + " && " +
                               TARNWICK_CTL_PATH + " --json status > " + Here("status").string() +
                               "; exit 7";
    auto hold = Start({"hold", "2", "on", "--", "sh", "-c", script});
    const pid_t ctl = hold->Pid();
    const Finished run = hold->Wait();

    EXPECT_EQ(run.exit_code, 7) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // On before the command ran, back once it had ended, before ctl did.
    EXPECT_EQ(WritesFrom("0x06"),
              (std::vector<std::string>{"W 0x0378 0x06", "ran", "W 0x0378 0x04"}));
    EXPECT_EQ(Port(888).latched, 0x04);
    // What the command saw: relay 2 held by ctl, and the service's lock.
    const json held = json::parse(ReadFile(Here("status")));
    EXPECT_EQ(held["relays"][1], true) << held;
    EXPECT_EQ(held["held_by"],
              json::parse(R"([null,")" + HolderOf(ctl) + R"(",null,null,null,null,null,null])"))
        << held;
    EXPECT_EQ(held["locks"], json::parse(R"([null,null,null,null,"pump out",null,null,null])"))
        << held;
    const json after = json::parse(Run({"--json", "status"}).out);
    EXPECT_EQ(after["held_by"], json::parse("[null,null,null,null,null,null,null,null]")) << after;
}

struct CommandEnd {
    const char* name;
    std::vector<std::string> program;  // "{folder}" stands for the test's folder
    int exit_code;
    std::string err;
};

std::ostream& operator<<(std::ostream& out, const CommandEnd& end) {
    return out << end.name;
}

class CtlHoldStatusTest : public CtlRulesTest, public ::testing::WithParamInterface<CommandEnd> {};

// ctl exits as its command did, as a shell reports it, the relay put back.
TEST_P(CtlHoldStatusTest, IsTheCommandsOwn) {
    ASSERT_NO_FATAL_FAILURE(StartOnFour());
    std::vector<std::string> words = {"hold", "2", "on", "--"};
    for (std::string word : GetParam().program) {
        if (word == "{folder}/board.conf") {
            word = profile_file_.string();
        }
        words.push_back(word);
    }
    const Finished run = Run(words);
    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.err;
    const std::string err =
        GetParam().err == "{board.conf}"
            ? "tarnwick-ctl: cannot run '" + profile_file_.string() + "': Permission denied\n"
            : GetParam().err;
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(Port(888).latched, 0x04);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CtlHoldStatusTest,
    ::testing::Values(
        CommandEnd{"Success", {"true"}, 0, ""},
        CommandEnd{"ExitCode", {"sh", "-c", "exit 3"}, 3, ""},
        CommandEnd{"Signal", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        CommandEnd{"NotFound",
                   {"no-such-program-here"},
                   127,
                   "tarnwick-ctl: cannot run 'no-such-program-here': No such file or directory\n"},
        CommandEnd{"NotExecutable", {"{folder}/board.conf"}, 126, "{board.conf}"}),
    [](const ::testing::TestParamInfo<CommandEnd>& info) { return info.param.name; });

TEST_F(CtlRulesTest, AHoldIsRefusedWhileAnotherHoldsTheRelayAndSignalsReachTheCommand) {
    ASSERT_NO_FATAL_FAILURE(StartOnFour());
    LeftBehind sleeper;
    auto first = Start({"hold", "2", "on", "--", "sh", "-c",
                        "echo $$ > " + Here("pid").string() + "; exec sleep 60"});
    sleeper.pid = std::stoi(LineOf(Here("pid")));

    const Finished second = Run({"hold", "2", "off", "--", "touch", Here("ran").string()});
    EXPECT_EQ(second.exit_code, 4);
    EXPECT_EQ(second.err,
              "tarnwick-ctl: refused, nothing was latched and 'touch' was not run: "
              "relay 2 is held by " +
                  HolderOf(first->Pid()) + "\n");
    EXPECT_FALSE(std::filesystem::exists(Here("ran")));
    EXPECT_EQ(Port(888).latched, 0x06);

    // Passed on to the command, which it ends; ctl puts the relay back.
    first->Signal(SIGTERM);
    const Finished ended = first->Wait();
    EXPECT_EQ(ended.exit_code, 128 + SIGTERM) << ended.err;
    EXPECT_EQ(ended.killed_by, 0);
    EXPECT_EQ(Port(888).latched, 0x04);
}

// SIGKILL leaves ctl no say: its connection closes, and the service puts
// the relay back; the command, no longer ctl's, runs on.
TEST_F(CtlRulesTest, AHoldEndsWhenItsCtlIsKilled) {
    ASSERT_NO_FATAL_FAILURE(StartOnFour(true));
    LeftBehind sleeper;
    auto hold = Start({"hold", "2", "on", "--", "sh", "-c",
                       "echo $$ > " + Here("pid").string() + "; exec sleep 60"});
    sleeper.pid = std::stoi(LineOf(Here("pid")));
    ASSERT_EQ(Port(888).latched, 0x06);

    hold->Signal(SIGKILL);
    EXPECT_EQ(hold->Wait().killed_by, SIGKILL);
    ASSERT_NO_FATAL_FAILURE(
        WaitUntil([&] { return WritesFrom("0x06").size() == 2; }, "the service put relay 2 back"));
    EXPECT_EQ(WritesFrom("0x06"), (std::vector<std::string>{"W 0x0378 0x06", "W 0x0378 0x04"}));
    EXPECT_EQ(kill(sleeper.pid, 0), 0) << "the command went with ctl";
}

// The service's stop puts the relay back; ctl says the hold has ended and
// waits for its command, whose status it exits with.
TEST_F(CtlRulesTest, AServiceThatStopsEndsTheHoldAndTheCommandRunsOn) {
    ASSERT_NO_FATAL_FAILURE(StartOnFour());
    const std::string go_on = Here("go-on").string();
    auto hold = Start({"hold", "2", "on", "--", "sh", "-c",
                       "echo $$ > " + Here("pid").string() + "; i=0; until [ -e " + go_on +
                           " ]; do i=$((i+1)); [ $i -lt 400 ] || exit 99; sleep 0.05; done; "
                           "exit 5"});
    LineOf(Here("pid"));
    ASSERT_EQ(StopService().exit_code, 0);
    EXPECT_EQ(Port(888).latched, 0x04);

    std::ofstream(go_on).put('\n');
    const Finished run = hold->Wait();
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.err, "tarnwick-ctl: tarnwickd closed its control socket " +
                           SocketFor("378").string() +
                           ": it has stopped or restarted, which puts the held relays back "
                           "(journalctl -u tarnwickd). The hold has ended; 'sh' runs on.\n");
}

TEST_F(CtlRulesTest, AMaximumOnTimeEndsTheHoldWithAWarningAndTheCommandRunsOn) {
    WriteServiceProfile("max-on.2 = 200ms\n");
    ASSERT_NO_FATAL_FAILURE(StartOnFour());
    const std::string until_off = std::string("i=0; until ") + TARNWICK_CTL_PATH +
                                  " status | grep -q 'relay 2 off'; do i=$((i+1)); "
                                  "[ $i -lt 200 ] || exit 99; sleep 0.05; done; sleep 0.2; exit 3";
    const Finished run = Run({"hold", "2", "on", "--", "sh", "-c", until_off});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.err,
              "tarnwick-ctl: warning: relay 2 reached its maximum on-time and tarnwickd switched "
              "it off; the hold has ended there, 'sh' runs on\n");
    EXPECT_EQ(Port(888).latched, 0x04);
}

TEST_F(CtlRulesTest, ALockRefusesChangesUntilItIsUnlocked) {
    ASSERT_NO_FATAL_FAILURE(StartOnFour());
    const Finished lock = Run({"lock", "3", "pump", "being", "serviced"});
    EXPECT_EQ(lock.exit_code, 0) << lock.err;
    EXPECT_NE(lock.out.find("relay 3 on [locked: pump being serviced]\n"), std::string::npos)
        << lock.out;

    const Finished refused = Run({"off", "3"});
    EXPECT_EQ(refused.exit_code, 4);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "tarnwick-ctl: refused, nothing was latched: relay 3 is locked: pump being "
              "serviced\n");
    EXPECT_EQ(json::parse(Run({"--json", "status"}).out)["locks"][2], "pump being serviced");
    EXPECT_EQ(Port(888).latched, 0x04);

    ASSERT_EQ(Run({"unlock", "3"}).exit_code, 0);
    const Finished off = Run({"--quiet", "off", "3"});
    EXPECT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(Port(888).latched, 0x00);
}

}  // namespace
