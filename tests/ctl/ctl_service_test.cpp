/*
 * Runs the ctl program against a running service on a simulated board and checks its output, exit
 * codes and the latched bytes. The first suite runs a command without the service, then with it,
 * and demands the same result. Later tests cover pulses and cycles that the service times, a port
 * it does not serve, and watches read through a FIFO. Where the starting byte matters, ctl latches
 * it before StartService, since the service holds the board from then on. Tests that send a signal
 * first wait for the board or the watch's output to show that the command has taken effect.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "service_fixture.h"
#include "trace_fifo.h"

namespace {

using ctltest::Finished;
using ctltest::ServiceFixture;
using testsupport::TraceFifo;

// The status text for the port at $378. Index 0 is relay 1, so {0, 0, 1, 0, 0, 0, 0, 0} gives
// "relay 3 on", which belongs to byte 0x04. The byte is printed as passed and not worked out from
// `relays`, so a caller must keep the two in step.
std::string StatusText(const std::string& byte, const std::vector<bool>& relays) {
    std::string text = "port $378, byte " + byte + "\n";
    for (std::size_t i = 0; i < relays.size(); ++i) {
        text += "relay " + std::to_string(i + 1) + (relays[i] ? " on\n" : " off\n");
    }
    return text;
}

// One command line to run both ways. `service_port` has to be the port that `words` address ($378
// when they name none), since a service on another port would hold the board without serving the
// command.
struct ThroughCase {
    std::vector<std::string> words;
    std::string service_port;  // the port the service serves
};

// GoogleTest prints a parameter with this operator, so a failing case shows its command line.
std::ostream& operator<<(std::ostream& out, const ThroughCase& c) {
    for (const std::string& word : c.words) {
        out << word << ' ';
    }
    return out;
}

class CtlThroughServiceTest : public ServiceFixture,
                              public ::testing::WithParamInterface<ThroughCase> {
protected:
    // Relays 3 and 6 on ($24) on every port, latched by ctl itself.
    void SetEveryPortTo24() {
        // $24 is 0x20 + 0x04, bits 5 and 2, hence relays 6 and 3. A failed ASSERT returns only
        // from this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        for (const std::string port : {"$378", "$278", "$3BC"}) {
            ASSERT_EQ(Run({"--quiet", "--port", port, "set", "$24"}).exit_code, 0);
        }
    }
};

// A script cannot tell which way its command went: the same output, JSON,
// exit code and board, with relay names from ctl's profile, not the service's.
TEST_P(CtlThroughServiceTest, GivesWhatClaimingGives) {
    // Relay 3 has a different name in each profile, so output that took its names from the service
    // would differ, and "bench psu" and "Fan" are found only in ctl's own.
    WriteProfile("relay.3 = Bench PSU\nrelay.8 = Fan\n");
    WriteServiceProfile("relay.1 = Lamp\nrelay.3 = Service PSU\n");
    const ThroughCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(SetEveryPortTo24());
    // This run has to come before StartService: with no service holding the board, ctl claims the
    // port itself and gives the result to compare with.
    const Finished claiming = Run(c.words);
    ASSERT_EQ(claiming.exit_code, 0) << claiming.err;
    const lptio::BoardFileContent claimed = Board();

    // The first run changed the board, so the second needs the same start. "toggle 3 4" takes 0x24
    // to 0x28; without the reset it would go from 0x28 back to 0x24.
    ASSERT_NO_FATAL_FAILURE(SetEveryPortTo24());
    ASSERT_NO_FATAL_FAILURE(StartService(c.service_port));
    const Finished through = Run(c.words);
    // The service held the board throughout: ctl cannot have claimed it.
    const lptio::BoardFileContent served = Board();
    EXPECT_EQ(served.holder_pid, service_->Pid());

    EXPECT_EQ(through.exit_code, claiming.exit_code) << through.err;
    EXPECT_EQ(through.out, claiming.out);
    EXPECT_EQ(through.err, claiming.err);
    // Every port is compared, so a command that touched a port it was not given in only one of the
    // two runs is noticed too.
    for (std::size_t port = 0; port < claimed.ports.size(); ++port) {
        EXPECT_EQ(served.ports[port].latched, claimed.ports[port].latched) << port;
    }
}

// From 0x24 the cases include relays already in the state asked for, such as 7 in the "off" case,
// and a decimal byte: 165 is 0xA5, relays 1, 3, 6 and 8.
INSTANTIATE_TEST_SUITE_P(
    Commands, CtlThroughServiceTest,
    ::testing::Values(ThroughCase{{"status"}, "0x378"}, ThroughCase{{"--json", "status"}, "0x378"},
                      ThroughCase{{"on", "1", "8"}, "0x378"},
                      ThroughCase{{"off", "bench psu", "6", "7"}, "0x378"},
                      ThroughCase{{"toggle", "3", "4"}, "0x378"},
                      ThroughCase{{"set", "165"}, "0x378"}, ThroughCase{{"all", "on"}, "0x378"},
                      ThroughCase{{"--json", "all", "off"}, "0x378"},
                      ThroughCase{{"--quiet", "on", "2"}, "0x378"},
                      ThroughCase{{"pulse", "6", "10ms"}, "0x378"},
                      ThroughCase{{"--json", "--port", "$278", "on", "2"}, "0x278"},
                      ThroughCase{{"--port", "0x3BC", "toggle", "Fan"}, "0x3BC"}));

class CtlServicePulseSignalTest : public ServiceFixture,
                                  public ::testing::WithParamInterface<int> {};

// The service runs the pulse; a stopped ctl has it ended, as when ctl ran it.
TEST_P(CtlServicePulseSignalTest, EndsThePulseAndExitsAsClaimingDoes) {
    ASSERT_EQ(Run({"set", "$04"}).exit_code, 0);
    ASSERT_NO_FATAL_FAILURE(StartService());
    // An hour is far longer than the test runs, so a restored relay can only be the signal's
    // doing.
    auto pulse = Start({"pulse", "1", "1h"});
    // The signal must not be sent before the pulse has begun, or there would be nothing to cut
    // short. Relay 1 is bit 0, so 0x04 becomes 0x05.
    ASSERT_NO_FATAL_FAILURE(WaitUntil(
        [&] {
            const auto board = TryBoard();
            return board && board->ports[0].latched == 0x05;
        },
        "the service switched relay 1 over"));

    pulse->Signal(GetParam());
    const Finished run = pulse->Wait();

    EXPECT_EQ(run.killed_by, 0) << sigabbrev_np(run.killed_by);
    // The shell's convention for a death by signal, though ctl exits by itself here: SIGTERM is
    // 15, which gives 143.
    EXPECT_EQ(run.exit_code, 128 + GetParam());
    EXPECT_EQ(run.err, std::string("tarnwick-ctl: SIG") + sigabbrev_np(GetParam()) +
                           " cut the pulse short; relay 1 is restored\n");
    EXPECT_EQ(run.out, StatusText("0x04", {0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Port(888).latched, 0x04);
    EXPECT_EQ(Board().holder_pid, service_->Pid());
}

INSTANTIATE_TEST_SUITE_P(Signals, CtlServicePulseSignalTest,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // sigabbrev_np gives the name without its prefix, "TERM" for SIGTERM,
                             // so the prefix is added.
                             return std::string("SIG") + sigabbrev_np(info.param);
                         });

class CtlServiceTest : public ServiceFixture {};

// The service runs the cycle; ctl exits once the relay is on again.
TEST_F(CtlServiceTest, ACycleEndsWithTheRelayOnAgain) {
    ASSERT_EQ(Run({"set", "$04"}).exit_code, 0);
    ASSERT_NO_FATAL_FAILURE(StartService());
    // Counted after the service has started, so that only the cycle's latches are in the
    // difference. The final byte alone proves little: it is 0x04 before the cycle as well as after
    // it.
    const auto latches = Port(888).latch_count;
    const Finished run = Run({"cycle", "3", "300ms"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Port(888).latched, 0x04);
    EXPECT_EQ(run.out, StatusText("0x04", {0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Port(888).latch_count, latches + 2) << "the cycle's off and on";
}

TEST_F(CtlServiceTest, ASignalEndsACycleWithTheRelayOnAgain) {
    ASSERT_EQ(Run({"set", "$04"}).exit_code, 0);
    ASSERT_NO_FATAL_FAILURE(StartService());
    auto cycle = Start({"cycle", "3", "1h"});
    // Relay 3 is the only one on, so its off phase reads 0x00.
    ASSERT_NO_FATAL_FAILURE(WaitUntil(
        [&] {
            const auto board = TryBoard();
            return board && board->ports[0].latched == 0x00;
        },
        "the service switched relay 3 off"));

    cycle->Signal(SIGTERM);
    const Finished run = cycle->Wait();
    EXPECT_EQ(run.exit_code, 128 + SIGTERM);
    EXPECT_EQ(run.err, "tarnwick-ctl: SIGTERM cut the power cycle short; relay 3 is on again\n");
    EXPECT_EQ(run.out, StatusText("0x04", {0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Port(888).latched, 0x04);
}

// SIGKILL leaves ctl no say; the pulse is the service's, and ends on time.
TEST_F(CtlServiceTest, APulseOutlivesAKilledCtlAndEndsOnTime) {
    using Clock = std::chrono::steady_clock;
    // Has to equal the "2s" given to the pulse below.
    constexpr std::chrono::seconds kPulse{2};
    ASSERT_EQ(Run({"set", "$04"}).exit_code, 0);
    ASSERT_NO_FATAL_FAILURE(StartService());
    // Taken before ctl starts, so the time measured includes the whole pulse and a slow machine
    // can only lengthen it; the lower bound below stays valid.
    const Clock::time_point asked = Clock::now();
    auto pulse = Start({"pulse", "1", "2s"});
    ASSERT_NO_FATAL_FAILURE(WaitUntil(
        [&] {
            const auto board = TryBoard();
            return board && board->ports[0].latched == 0x05;
        },
        "the service switched relay 1 over"));
    pulse->Signal(SIGKILL);
    EXPECT_EQ(pulse->Wait().killed_by, SIGKILL);

    ASSERT_NO_FATAL_FAILURE(WaitUntil(
        [&] {
            const auto board = TryBoard();
            return board && board->ports[0].latched == 0x04;
        },
        "the service restored relay 1"));
    // Not when ctl went away: when the pulse was due.
    EXPECT_GE(Clock::now() - asked, kPulse);
    // The service still answers a new ctl after losing the one that asked for the pulse.
    const Finished status = Run({"status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(status.out, StatusText("0x04", {0, 0, 1, 0, 0, 0, 0, 0}));
}

// The simulated board is one file for every port, which the service holds:
// a port it does not serve cannot be claimed either, and the message says
// who holds it and what to do.
TEST_F(CtlServiceTest, AnotherPortIsHeldByTheServiceAndTheMessageSaysSo) {
    ASSERT_NO_FATAL_FAILURE(StartService("0x378"));

    const Finished run = Run({"--port", "0x278", "on", "1"});

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    const std::string expected_start =
        "tarnwick-ctl: tarnwickd, the Tarnwick service, holds the port at $378 for its whole run "
        "and serves it through " +
        SocketFor("378").string() +
        ". Switch the relays with tarnwick-ctl, which goes through the service (tarnwick-ctl "
        "--port 0x378 status), or stop the service first (sudo systemctl stop tarnwickd). The "
        "port driver says: ";
    // Only the start is compared in full, as the driver's own words follow; of those, just the
    // holder's process id is checked.
    EXPECT_TRUE(run.err.starts_with(expected_start)) << run.err;
    EXPECT_NE(run.err.find("held by process " + std::to_string(service_->Pid())), std::string::npos)
        << run.err;
    // 632 is 0x278, the port the refused command asked for.
    EXPECT_EQ(Port(632).latched, 0x00);
}

// A watch's arguments and the exact lines expected of it. The test runs three commands after the
// first line but expects only two more, since the repeated "on 1" leaves the byte at 0x05.
struct WatchCase {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> lines;  // for $04, then on 1, on 1 again and off 3
};

std::ostream& operator<<(std::ostream& out, const WatchCase& c) {
    return out << c.name;
}

class WatchFixture : public ServiceFixture {
protected:
    // Starts `words` (a watch) with its stdout on a FIFO the test reads.
    std::unique_ptr<ctltest::ChildProcess> StartWatch(TraceFifo& output,
                                                      const std::vector<std::string>& words) {
        // Opening a FIFO for writing normally blocks until it has a reader, so `output` has to be
        // set up before this call.
        const int writer = open(output.Path().c_str(), O_WRONLY | O_CLOEXEC);
        auto watch = StartWritingTo(writer, words);
        // The watch's own copy is the only writer left: its end is the FIFO's.
        close(writer);
        return watch;
    }
};

class CtlWatchTest : public WatchFixture, public ::testing::WithParamInterface<WatchCase> {};

// Lines come as the board changes, written by another ctl through the same
// service; a latch that changes nothing prints nothing.
TEST_P(CtlWatchTest, PrintsTheBoardThenEachChange) {
    WriteProfile("relay.3 = Bench PSU\n");
    WriteServiceProfile("relay.3 = Service PSU\n");
    ASSERT_EQ(Run({"set", "$04"}).exit_code, 0);
    ASSERT_NO_FATAL_FAILURE(StartService());
    TraceFifo output(folder_ / "watch");
    auto watch = StartWatch(output, GetParam().words);
    // Makes a condition for ReadUntil that ignores the text passed in and counts the lines so far.
    // `count` is captured by value because the returned lambda outlives this call.
    const auto line_count = [&output](std::size_t count) {
        return [&output, count](std::string_view) { return output.Lines().size() >= count; };
    };
    // Nothing may change before this line arrives, or the watch could start from 0x05 and never
    // show 0x04.
    ASSERT_TRUE(output.ReadUntil(line_count(1))) << "no line for the board as it is";

    ASSERT_EQ(Run({"--quiet", "on", "1"}).exit_code, 0);
    ASSERT_TRUE(output.ReadUntil(line_count(2))) << "no line for relay 1";
    // There is no line to wait for here. One printed by mistake would show up as an extra entry in
    // the comparison at the end.
    ASSERT_EQ(Run({"--quiet", "on", "1"}).exit_code, 0);
    ASSERT_EQ(Run({"--quiet", "off", "3"}).exit_code, 0);
    ASSERT_TRUE(output.ReadUntil(line_count(3))) << "no line for relay 3";

    watch->Signal(SIGTERM);
    // Reads up to the watch's exit, so that a late or surplus line is compared too.
    EXPECT_TRUE(output.ReadToEnd());
    const Finished run = watch->Wait();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(output.Lines(), GetParam().lines);
}

// The bytes go 4, 5, 1. The text form names relay 3 only while it is on; the JSON form keeps its
// name in the list after it goes off.
INSTANTIATE_TEST_SUITE_P(
    Forms, CtlWatchTest,
    ::testing::Values(WatchCase{"Text",
                                {"watch"},
                                {"0x04 on: 3 (Bench PSU)", "0x05 on: 1, 3 (Bench PSU)",
                                 "0x01 on: 1"}},
                      WatchCase{"Json",
                                {"--json", "watch"},
                                {R"({"port":"$378","address":888,"byte":4,)"
                                 R"("relays":[false,false,true,false,false,false,false,false],)"
                                 R"("names":[null,null,"Bench PSU",null,null,null,null,null]})",
                                 R"({"port":"$378","address":888,"byte":5,)"
                                 R"("relays":[true,false,true,false,false,false,false,false],)"
                                 R"("names":[null,null,"Bench PSU",null,null,null,null,null]})",
                                 R"({"port":"$378","address":888,"byte":1,)"
                                 R"("relays":[true,false,false,false,false,false,false,false],)"
                                 R"("names":[null,null,"Bench PSU",null,null,null,null,null]})"}}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return info.param.name; });

class CtlWatchEndTest : public WatchFixture {};

TEST_F(CtlWatchEndTest, IsExitOneWhenTheServiceGoesAway) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    TraceFifo output(folder_ / "watch");
    auto watch = StartWatch(output, {"watch"});
    ASSERT_TRUE(output.ReadUntil([](std::string_view) { return true; }))
        << "no line for the board as it is";

    // Stopped only after the first line, when the watch is known to be following the board.
    const Finished service = StopService();
    EXPECT_EQ(service.exit_code, 0) << service.err;
    EXPECT_TRUE(output.ReadToEnd());
    const Finished run = watch->Wait();

    // Tells a lost service apart from a watch ended by SIGTERM, which exits with 0.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "tarnwick-ctl: tarnwickd stopped serving the port at $378: its control "
              "socket " +
                  SocketFor("378").string() + " closed. See its log (journalctl -u tarnwickd).\n");
    // No relay was set in this test, and the service's stop must not add a second line.
    EXPECT_EQ(output.Lines(), std::vector<std::string>{"0x00 on: none"});
}

}  // namespace
