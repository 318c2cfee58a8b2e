/*
 * Runs the real tarnwick-ctl as a child process on a simulated board and checks exit code, output,
 * the board's state and the trace of register accesses. The board's state carries over from one
 * process to the next within a test, so a test usually sets a known byte with one command and
 * judges the next by the change. Where the moment matters, as with signals and with a board held
 * by another process, the test waits for a trace line or a board state before it acts. Expected
 * traces are put together from Start378 and Latch378.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <string_view>
#include <vector>

#include "sim_board_fixture.h"
#include "trace_fifo.h"

namespace {

using ctltest::Finished;
using ctltest::SimBoardFixture;
using testsupport::TraceFifo;

// What a latch of `byte` on $378 with the control register at 0xDF leaves
// in the trace: the window's four accesses.
std::vector<std::string> Latch378(const std::string& byte) {
    // The strobe is bit 0 of the control register: 0xDF with it cleared is 0xDE, and writing 0xDF
    // again raises it. The data byte is written first, so it is in place before the strobe moves.
    return {"W 0x0378 " + byte, "R 0x037A 0xDF", "W 0x037A 0xDE", "W 0x037A 0xDF"};
}

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The start of a changing command on $378: the window's control register
// initialisation, then the read-back of the data register.
std::vector<std::string> Start378(const std::string& control, const std::string& read_back) {
    // The control value read differs with the board's past: 0x0C at power-on, 0xDF once a command
    // has run. Either way 0xDF is written next.
    return {"R 0x037A " + control, "W 0x037A 0xDF", "R 0x0378 " + read_back};
}

// The text for a board without names, locks or holds, where nothing follows on or off. Element i
// is relay i + 1.
std::string StatusText(const std::string& port, const std::string& byte,
                       const std::vector<bool>& relays) {
    std::string text = "port " + port + ", byte " + byte + "\n";
    for (std::size_t i = 0; i < relays.size(); ++i) {
        text += "relay " + std::to_string(i + 1) + (relays[i] ? " on\n" : " off\n");
    }
    return text;
}

class CtlOnSimulatedBoardTest : public SimBoardFixture {};

TEST_F(CtlOnSimulatedBoardTest, OnThenOffAcrossProcessesLeavesRelayThreeAndStatusAgrees) {
    const Finished on = Run({"on", "1", "3"});
    EXPECT_EQ(on.exit_code, 0) << on.err;
    EXPECT_EQ(on.out, StatusText("$378", "0x05", {1, 0, 1, 0, 0, 0, 0, 0}));

    // The first command on a board at power-on also makes one rising edge
    // when it initialises the control register, as the window's start-up does.
    const int latches = Port(888).latch_count;

    const Finished off = Run({"--quiet", "off", "1"});
    EXPECT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out, "");
    EXPECT_EQ(off.err, "");
    EXPECT_EQ(Port(888).latched, 0x04);
    // Switching one relay off is one latch. The count is unchanged after the status below, which
    // shows that status latches nothing.
    EXPECT_EQ(Port(888).latch_count, latches + 1);
    // 0 means that no process holds the board any more.
    EXPECT_EQ(Board().holder_pid, 0);

    const Finished status = Run({"status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(status.out, StatusText("$378", "0x04", {0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Port(888).latch_count, latches + 1);
}

TEST_F(CtlOnSimulatedBoardTest, JsonIsOneObjectWithThePortAndTheRelays) {
    ASSERT_EQ(Run({"--port", "$3BC", "set", "0x81"}).exit_code, 0);
    // The port is given as $3BC for the set and as 956 here; both must reach the same board.
    const Finished status = Run({"--json", "--port", "956", "status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;

    // Read field by field, so a missing or reordered key fails here.
    std::string_view rest = status.out;
    const auto take = [&rest](std::string_view expected) {
        const bool found = rest.starts_with(expected);
        // On a mismatch the rest is thrown away, so the later checks fail as well and cannot match
        // further on by chance.
        rest.remove_prefix(found ? expected.size() : rest.size());
        return found;
    };
    // The end character stays in place, which is why the next expected piece begins with the
    // quote, comma or bracket that ended the value. Without such a character the value is all that
    // is left.
    const auto take_until = [&rest](char end) {
        const std::string_view value = rest.substr(0, rest.find(end));
        rest.remove_prefix(value.size());
        return std::string(value);
    };
    ASSERT_TRUE(take(R"({"port":")")) << status.out;
    EXPECT_EQ(take_until('"'), "$3BC");
    ASSERT_TRUE(take(R"(","address":)")) << status.out;
    EXPECT_EQ(take_until(','), "956");
    ASSERT_TRUE(take(R"(,"byte":)")) << status.out;
    const int byte = std::stoi(take_until(','));
    EXPECT_EQ(byte, Port(956).latched);
    ASSERT_TRUE(take(R"(,"relays":[)")) << status.out;
    std::string expected_relays;
    // Relay 1 is the lowest bit, so 0x81 gives true, six times false, and true.
    for (int relay = 1; relay <= 8; ++relay) {
        expected_relays += std::string(relay == 1 ? "" : ",") +
                           ((byte >> (relay - 1) & 1) != 0 ? "true" : "false");
    }
    EXPECT_EQ(take_until(']'), expected_relays);
    // Without a profile no relay has a name, nor a lock; without the
    // service none is held or has a time left.
    EXPECT_TRUE(take(R"(],"names":[null,null,null,null,null,null,null,null],)"
                     R"("on_left_ms":[null,null,null,null,null,null,null,null],)"
                     R"("locks":[null,null,null,null,null,null,null,null],)"
                     R"("held_by":[null,null,null,null,null,null,null,null]})"
                     "\n"))
        << status.out;
    EXPECT_EQ(rest, "") << "one object, nothing after it";
    // The checks above compare the output with the board; this one ties both to the byte that was
    // set.
    EXPECT_EQ(byte, 0x81);
}

TEST_F(CtlOnSimulatedBoardTest, StatusTextAndJsonShowTheNamesAndLocksOfTheProfile) {
    // The literal is split after \xbc because a hex escape takes in all the hex digits that
    // follow, and the f of "fter" is one.
    WriteProfile(
        "# the bench\nrelay.3 = Bench PSU\nrelay.8 = L\xc3\xbc"
        "fter\nlock.2 = pump out\n");
    ASSERT_EQ(Run({"--quiet", "set", "0x05"}).exit_code, 0);

    const Finished text = Run({"status"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    // Before a name or a lock "on" is padded to the width of "off", so that what follows lines up;
    // a bare "on" has no trailing blank.
    EXPECT_EQ(text.out,
              "port $378, byte 0x05\n"
              "relay 1 on\nrelay 2 off [locked: pump out]\nrelay 3 on  (Bench PSU)\n"
              "relay 4 off\nrelay 5 off\nrelay 6 off\nrelay 7 off\nrelay 8 off (L\xc3\xbc"
              "fter)\n");

    const Finished json = Run({"--json", "status"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, R"({"port":"$378","address":888,"byte":5,)"
                        R"("relays":[true,false,true,false,false,false,false,false],)"
                        "\"names\":[null,null,\"Bench PSU\",null,null,null,null,\"L\xc3\xbc"
                        "fter\"],"
                        R"("on_left_ms":[null,null,null,null,null,null,null,null],)"
                        R"("locks":[null,"pump out",null,null,null,null,null,null],)"
                        R"("held_by":[null,null,null,null,null,null,null,null]})"
                        "\n");
}

TEST_F(CtlOnSimulatedBoardTest, ACommandTakesARelaysNameInAnyCase) {
    WriteProfile("relay.3 = Bench PSU\nrelay.5 = Lamp\n");
    const Finished on = Run({"--quiet", "on", "bench psu", "LAMP"});
    EXPECT_EQ(on.exit_code, 0) << on.err;
    // Relay 3 is 0x04 and relay 5 is 0x10, together 0x14; switching the lamp off leaves 0x04.
    EXPECT_EQ(Port(888).latched, 0x14);
    const Finished off = Run({"--quiet", "off", "Lamp"});
    EXPECT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(Port(888).latched, 0x04);

    // This is the first run here that asks for a trace, so a trace file afterwards could come from
    // this command alone.
    const Finished unknown = Run({"toggle", "psu"}, true);
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err,
              "tarnwick-ctl: relays are numbered 1 to 8, not 'psu'; "
              "the profile names 'Bench PSU' (3), 'Lamp' (5)\n"
              "Try 'tarnwick-ctl --help'.\n");
    EXPECT_FALSE(std::filesystem::exists(trace_file_)) << "the driver was bound";
    EXPECT_EQ(Port(888).latched, 0x04);
}

TEST_F(CtlOnSimulatedBoardTest, AWrongProfileIsExitThreeWithItsLineAndNeverBindsTheDriver) {
    WriteProfile("relay.1 = Lamp\n\nrelay.9 = Fan\n");
    const Finished wrong = Run({"on", "1"}, true);
    EXPECT_EQ(wrong.exit_code, 3);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err, "tarnwick-ctl: " + profile_file_.string() +
                             " line 3: 'relay.9': relays are numbered 1 to 8\n");

    // A file that TARNWICK_BOARD_CONFIG names must be there.
    std::filesystem::remove(profile_file_);
    const Finished missing = Run({"status"}, true);
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "tarnwick-ctl: cannot read the board profile " + profile_file_.string() +
                               ": No such file or directory\n");

    // Neither run got as far as the simulated board: there is no trace, and no board file was made
    // either. No earlier command may run in this test, or the second check would mean nothing.
    EXPECT_FALSE(std::filesystem::exists(trace_file_));
    EXPECT_FALSE(std::filesystem::exists(board_file_));
}

// A command line with the byte and the number of latches it must leave on one port.
struct CommandCase {
    std::vector<std::string> words;
    std::int32_t port;
    int latched;  // the byte on that port's board afterwards
    int latches;  // how many latches the command ran
};

std::ostream& operator<<(std::ostream& out, const CommandCase& c) {
    for (const std::string& word : c.words) {
        out << word << ' ';
    }
    return out;
}

class CtlCommandTest : public SimBoardFixture, public ::testing::WithParamInterface<CommandCase> {};

// Each case starts from relays 3 and 6 on ($24) on every port.
TEST_P(CtlCommandTest, ChangesOnlyWhatItNamesOnTheChosenPort) {
    // All three boards get the same byte, so a command that reached the wrong port would show up
    // there.
    for (const std::string port : {"$378", "$278", "$3BC"}) {
        ASSERT_EQ(Run({"--quiet", "--port", port, "set", "$24"}).exit_code, 0);
    }
    const CommandCase& c = GetParam();
    // Counted after the presets, so their own latches do not enter into the difference.
    const int latches_before = Port(c.port).latch_count;

    const Finished run = Run(c.words);

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Port(c.port).latched, c.latched);
    // The data register must agree with the latched byte, because the next command starts from
    // what it reads there.
    EXPECT_EQ(Port(c.port).data, c.latched);
    EXPECT_EQ(Port(c.port).latch_count - latches_before, c.latches);
    for (const std::int32_t other : {888, 632, 956}) {
        if (other != c.port) {
            EXPECT_EQ(Port(other).latched, 0x24) << other;
        }
    }
    char header[32];
    std::snprintf(header, sizeof header, ", byte 0x%02X\n", c.latched);
    EXPECT_NE(run.out.find(header), std::string::npos) << run.out;
}

// From 0x24, "on 1 8" adds 0x81 to give 0xA5, and "toggle 3 4" flips 0x0C to give 0x28. "on 3"
// changes no bit but still latches once, a pulse latches twice, over and back, and status not at
// all.
INSTANTIATE_TEST_SUITE_P(
    Commands, CtlCommandTest,
    ::testing::Values(
        CommandCase{{"status"}, 888, 0x24, 0}, CommandCase{{"on", "1", "8"}, 888, 0xA5, 1},
        CommandCase{{"on", "3"}, 888, 0x24, 1}, CommandCase{{"off", "3", "6", "7"}, 888, 0x00, 1},
        CommandCase{{"toggle", "3", "4"}, 888, 0x28, 1},
        // A relay named twice is one relay.
        CommandCase{{"toggle", "3", "3"}, 888, 0x20, 1}, CommandCase{{"set", "165"}, 888, 0xA5, 1},
        CommandCase{{"all", "on"}, 888, 0xFF, 1}, CommandCase{{"all", "off"}, 888, 0x00, 1},
        CommandCase{{"pulse", "6", "10ms"}, 888, 0x24, 2},
        CommandCase{{"--port", "$278", "on", "2"}, 632, 0x26, 1},
        CommandCase{{"--port", "0x3BC", "toggle", "6"}, 956, 0x04, 1}));

TEST_F(CtlOnSimulatedBoardTest, TraceShowsTheWindowsLatchAndStatusOnlyReads) {
    ASSERT_EQ(Run({"on", "1"}, true).exit_code, 0);
    EXPECT_EQ(TraceAccesses(),
              Concat({Start378("0x0C", "0x00"), Latch378("0x01"), {"R 0x0378 0x01"}}));

    // Removed so that the next trace holds the accesses of the status command alone.
    std::filesystem::remove(trace_file_);
    ASSERT_EQ(Run({"status"}, true).exit_code, 0);
    // Status reads the data register once and leaves the control register alone, so it has no
    // start-up accesses as a changing command has.
    EXPECT_EQ(TraceAccesses(), std::vector<std::string>{"R 0x0378 0x01"});
}

TEST_F(CtlOnSimulatedBoardTest, AWrongCommandLineNeverBindsTheDriver) {
    const Finished run = Run({"on", "1", "9"}, true);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err,
              "tarnwick-ctl: relays are numbered 1 to 8, not '9'\n"
              "Try 'tarnwick-ctl --help'.\n");
    EXPECT_FALSE(std::filesystem::exists(trace_file_));
    EXPECT_FALSE(std::filesystem::exists(board_file_));
}

TEST_F(CtlOnSimulatedBoardTest, BusyWhileAnotherProcessHoldsTheBoardAndWaitGetsItAfter) {
    ASSERT_EQ(Run({"set", "$04"}).exit_code, 0);
    // The hour is there to outlast the test; the pulse is ended by a signal below.
    auto holder = Start({"--quiet", "pulse", "1", "1h"});
    // The wait sits in a helper, where a fatal failure ends just the helper; the macro makes it
    // end the test as well.
    ASSERT_NO_FATAL_FAILURE(WaitUntil(
        [&] {
            const auto board = TryBoard();
            // Both conditions are needed: the holder's pid shows who has the board, and 0x05 that
            // relay 1 has been switched on over 0x04.
            return board && board->holder_pid == holder->Pid() && board->ports[0].latched == 0x05;
        },
        "the pulse holds the board with relay 1 on"));

    // Even a command that just reads needs the board to itself, so status is turned away too.
    const Finished busy = Run({"status"});
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_EQ(busy.out, "");
    EXPECT_TRUE(busy.err.starts_with("tarnwick-ctl: ")) << busy.err;
    EXPECT_NE(busy.err.find("held by process " + std::to_string(holder->Pid())), std::string::npos)
        << busy.err;

    // The wait runs out while the pulse goes on, so this ends like the command without a wait and
    // switches nothing.
    const Finished short_wait = Run({"--wait", "0.1", "on", "5"});
    EXPECT_EQ(short_wait.exit_code, 1) << short_wait.err;
    EXPECT_EQ(Port(888).latched, 0x05);

    auto waiter = Start({"--wait", "30", "on", "5"});
    // The holder must not be signalled before this is true, or the waiter could find the board
    // free and never have waited.
    ASSERT_NO_FATAL_FAILURE(WaitUntil([&] { return WaitsForTheBoard(waiter->Pid()); },
                                      "the waiter waits for the board's lock"));
    EXPECT_EQ(Port(888).latched, 0x05);
    holder->Signal(SIGTERM);
    const Finished pulse = holder->Wait();
    EXPECT_EQ(pulse.exit_code, 128 + SIGTERM) << pulse.err;

    const Finished waited = waiter->Wait();
    EXPECT_EQ(waited.exit_code, 0) << waited.err;
    EXPECT_EQ(waited.err, "");
    // Relay 1 restored by the holder, then relay 5 switched by the waiter.
    EXPECT_EQ(Port(888).latched, 0x14);
    EXPECT_EQ(Board().holder_pid, 0);
}

class CtlPulseSignalTest : public SimBoardFixture, public ::testing::WithParamInterface<int> {};

// Whatever signal would end it, the pulse's relay is switched back first.
TEST_P(CtlPulseSignalTest, RestoresTheRelayBeforeTheEnd) {
    ASSERT_EQ(Run({"set", "$04"}).exit_code, 0);
    // Control reads 0xDF here, not 0x0C, because the set command before has initialised it
    // already.
    const std::vector<std::string> switched_over =
        Concat({Start378("0xDF", "0x04"), Latch378("0x05")});
    TraceFifo trace(trace_file_);
    auto pulse = Start({"pulse", "1", "3600s"}, true);
    std::size_t lines = 0;
    // Counts lines up to the seven expected, three for the start and four for the latch. The
    // signal below thus comes after the relay was switched over and not during the start-up.
    ASSERT_TRUE(trace.ReadUntil([&](std::string_view) { return ++lines == switched_over.size(); }))
        << "the pulse never switched relay 1 over";
    ASSERT_EQ(trace.Accesses(), switched_over);

    pulse->Signal(GetParam());
    EXPECT_TRUE(trace.ReadToEnd()) << "the program kept the trace open";
    const Finished run = pulse->Wait();

    // The program must exit by itself with 128 plus the signal's number, for instance 143 for
    // SIGTERM; dying of the signal would show up here.
    EXPECT_EQ(run.killed_by, 0) << sigabbrev_np(run.killed_by);
    EXPECT_EQ(run.exit_code, 128 + GetParam());
    EXPECT_TRUE(run.err.starts_with("tarnwick-ctl: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(" cut the pulse short; relay 1 is restored\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, StatusText("$378", "0x04", {0, 0, 1, 0, 0, 0, 0, 0}));
    // The restore is a latch alone, without a second initialisation of the control register,
    // followed by the read that the printed status comes from.
    EXPECT_EQ(trace.Accesses(), Concat({switched_over, Latch378("0x04"), {"R 0x0378 0x04"}}));
    EXPECT_EQ(Port(888).latched, 0x04);
    EXPECT_EQ(Board().holder_pid, 0);
}

// sigabbrev_np gives the name without its prefix, such as TERM, so SIG is put in front to make the
// test name's suffix.
INSTANTIATE_TEST_SUITE_P(Signals, CtlPulseSignalTest,
                         ::testing::Values(SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string("SIG") + sigabbrev_np(info.param);
                         });

// A power cycle is never left with its relay off.
TEST_F(CtlOnSimulatedBoardTest, ASignalEndsAPowerCycleWithTheRelayOnAgain) {
    ASSERT_EQ(Run({"set", "$04"}).exit_code, 0);
    // Relay 3 is the 0x04 already on, so the first half of the cycle latches 0x00.
    const std::vector<std::string> switched_off =
        Concat({Start378("0xDF", "0x04"), Latch378("0x00")});
    TraceFifo trace(trace_file_);
    auto cycle = Start({"cycle", "3", "1h"}, true);
    std::size_t lines = 0;
    ASSERT_TRUE(trace.ReadUntil([&](std::string_view) { return ++lines == switched_off.size(); }))
        << "the cycle never switched relay 3 off";

    cycle->Signal(SIGTERM);
    EXPECT_TRUE(trace.ReadToEnd()) << "the program kept the trace open";
    const Finished run = cycle->Wait();
    EXPECT_EQ(run.exit_code, 128 + SIGTERM);
    EXPECT_EQ(run.err, "tarnwick-ctl: SIGTERM cut the power cycle short; relay 3 is on again\n");
    EXPECT_EQ(run.out, StatusText("$378", "0x04", {0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(trace.Accesses(), Concat({switched_off, Latch378("0x04"), {"R 0x0378 0x04"}}));
}

TEST_F(CtlOnSimulatedBoardTest, SigtermDuringTheStrobeLetsTheLatchFinish) {
    // The start of a latch up to the low strobe; the write of 0xDF that raises it is missing.
    // Control reads 0x0C since no command has run on this board before.
    const std::vector<std::string> strobe_low = {"R 0x037A 0x0C", "W 0x037A 0xDF", "R 0x0378 0x00",
                                                 "W 0x0378 0xFF", "R 0x037A 0xDF", "W 0x037A 0xDE"};
    TraceFifo trace(trace_file_);
    auto all_on = Start({"all", "on"}, true);
    // Read as it is written: the strobe is low for only 50 ms.
    ASSERT_TRUE(trace.ReadUntil([](std::string_view line) {
        // A trace line carries more in front of the access, so its end is compared.
        return line.ends_with(" W 0x037A 0xDE");
    })) << "the strobe never went low";
    ASSERT_EQ(trace.Accesses(), strobe_low);
    all_on->Signal(SIGTERM);
    EXPECT_TRUE(trace.ReadToEnd()) << "the program kept the trace open";
    const Finished run = all_on->Wait();

    // The exit code reports the signal even though all relays were switched as asked; the message
    // tells the two apart.
    EXPECT_EQ(run.exit_code, 128 + SIGTERM);
    EXPECT_EQ(run.err, "tarnwick-ctl: SIGTERM arrived; the latch was finished first\n");
    // After the signal two more accesses follow, the write that raises the strobe and the
    // read-back, so the board is not left with the strobe low.
    EXPECT_EQ(trace.Accesses(),
              Concat({Start378("0x0C", "0x00"), Latch378("0xFF"), {"R 0x0378 0xFF"}}));
    EXPECT_EQ(Port(888).latched, 0xFF);
}

TEST_F(CtlOnSimulatedBoardTest, AReaderThatWentAwayIsToldOnceAndTheLatchStays) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // With the read end closed before the program starts, its first write to the pipe fails.
    close(out[0]);
    const Finished run = RunWritingTo(out[1], {"on", "1"});
    close(out[1]);

    // A write to such a pipe raises SIGPIPE, which by default kills the process; here the program
    // must live on to report the error.
    EXPECT_EQ(run.killed_by, 0) << sigabbrev_np(run.killed_by);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with("tarnwick-ctl: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    // The relay was switched before the output failed, and exit code 1 does not mean that it was
    // switched back.
    EXPECT_EQ(Port(888).latched, 0x01);
    EXPECT_EQ(Board().holder_pid, 0);
}

}  // namespace
