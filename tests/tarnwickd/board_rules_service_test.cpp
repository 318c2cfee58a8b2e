// The board profile's rules as the real tarnwickd keeps them on the
// simulated board, judged by the board's trace: power-on states (`last`
// across a restart and a SIGKILL, delays one after another), an interlock's
// two latches with the gap between them, polarity, a refusal that latches
// nothing, and a bad rule refused with its line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "child_process.h"
#include "restarted_service_test.h"
#include "service_run.h"
#include "socket_client.h"

namespace {

using mqtttest::ServiceRun;
using mqtttest::SocketClient;
using nlohmann::json;
using std::chrono::seconds;

class BoardRulesServiceTest : public mqtttest::RestartedServiceTest {
protected:
    // The PC lost power: the board comes back with every relay off.
    void PowerCut() const {
        run_.Write("board",
                   "port $378 data 0x00 control 0x00 latched 0x00 latches 0\n"
                   "port $278 data 0x00 control 0x00 latched 0x00 latches 0\n"
                   "port $3BC data 0x00 control 0x00 latched 0x00 latches 0\n");
    }
};

TEST_F(BoardRulesServiceTest, LastIsTheStateBeforeAStopOrASigkillEvenAfterAPowerCut) {
    run_.Write("board.conf", "power-on.2 = last\npower-on.3 = on\n");
    Start();
    EXPECT_EQ(run_.Latched(), 0x04) << run_.Log(log_);
    ASSERT_EQ(Ask(R"({"command":"on","relays":[2]})")["byte"], 0x06);
    Stop(SIGTERM);
    PowerCut();
    Start();
    EXPECT_EQ(run_.Latched(), 0x06) << run_.Log(log_);

    ASSERT_EQ(Ask(R"({"command":"off","relays":[2,3]})")["byte"], 0x00);
    // The writer thread has the byte once its file says so; the kill may
    // come at any moment after the answer.
    ASSERT_TRUE(mqtttest::Eventually(
        [&] { return mqtttest::ReadFile(run_.Path("state/relays-378")) == "0x00\n"; }, seconds(5)));
    Stop(SIGKILL);
    PowerCut();
    Start();
    EXPECT_EQ(run_.Latched(), 0x04) << "relay 2 as last left, relay 3 on at every start";
}

TEST_F(BoardRulesServiceTest, ARelayFoundOnIsTimedFromTheStart) {
    run_.Write("board",
               "port $378 data 0x02 control 0xdf latched 0x02 latches 1\n"
               "port $278 data 0x00 control 0x00 latched 0x00 latches 0\n"
               "port $3BC data 0x00 control 0x00 latched 0x00 latches 0\n");
    run_.Write("board.conf", "max-on.2 = 300ms\n");
    Start();
    // The line comes once the latch's strobe has ended.
    EXPECT_TRUE(mqtttest::Eventually(
        [&] {
            return run_.Log(log_).find("relay 2 reached the maximum on-time, switched off") !=
                   std::string::npos;
        },
        seconds(5)))
        << run_.Log(log_);
    EXPECT_EQ(run_.Latched(), 0x00);
}

TEST_F(BoardRulesServiceTest, DelayedPowerOnsComeOneAfterAnother) {
    run_.Write("board.conf",
               "power-on.4 = on\npower-on-delay.4 = 200ms\n"
               "power-on.5 = on\npower-on-delay.5 = 600ms\n");
    Start();
    ASSERT_TRUE(mqtttest::Eventually([&] { return run_.Latched() == 0x18; }, seconds(5)))
        << run_.Log(log_);
    const auto writes = run_.DataWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].second, 0x08);
    EXPECT_EQ(writes[1].second, 0x18);
    EXPECT_GE(writes[1].first - writes[0].first, 350'000) << "400 ms apart, in microseconds";
}

TEST_F(BoardRulesServiceTest, AnInterlockLatchesTwiceWithItsGapAndPolarityIsTheLoads) {
    run_.Write("board.conf",
               "interlock.motor = 3, 4\ninterlock-gap.motor = 300ms\npolarity.1 = inverted\n"
               "lock.6 = fan blade missing\n");
    Start();
    ASSERT_EQ(Ask(R"({"command":"on","relays":[4,1]})")["byte"], 0x09);
    const json on = Ask(R"({"command":"on","relays":[3]})");
    EXPECT_EQ(on["byte"], 0x05);
    EXPECT_EQ(on["relays"][0], true) << "relay 1's load is on";
    const auto writes = run_.DataWrites();
    ASSERT_EQ(writes.size(), 3u);
    // The data register holds relay 1's bit flipped.
    EXPECT_EQ(writes[0].second, 0x08);
    EXPECT_EQ(writes[1].second, 0x00) << "relay 4 off first";
    EXPECT_EQ(writes[2].second, 0x04) << "then relay 3 on";
    // The gap counts from the command's time, a few microseconds before its
    // first latch's write.
    EXPECT_GE(writes[2].first - writes[1].first, 299'000) << "the gap, in microseconds";

    const long latches = run_.Latches();
    const json refused = Ask(R"({"command":"set","byte":37})");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["refused"], true);
    EXPECT_EQ(refused["error"], "relay 6 is locked: fan blade missing") << refused;
    EXPECT_EQ(run_.Latches(), latches) << "nothing refused is latched";
}

TEST_F(BoardRulesServiceTest, ARunTimeLockOutlivesARestartAndAHeldRelayIsPutBackAtTheStop) {
    Start();
    ASSERT_EQ(Ask(R"({"command":"lock","relay":3,"reason":"DUT in the oven"})")["ok"], true);
    {
        SocketClient holder(run_.SocketPath());
        ASSERT_TRUE(holder.Send("{\"command\":\"hold\",\"relay\":5,\"on\":true}\n"));
        ASSERT_TRUE(holder.ReadLine());
        EXPECT_EQ(run_.Latched(), 0x10);
        Stop(SIGTERM);
    }
    EXPECT_EQ(run_.Latched(), 0x00) << "the stop put the held relay back";
    EXPECT_NE(run_.Log(log_).find("tarnwickd is stopping: the hold ended on relay 5, put back"),
              std::string::npos)
        << run_.Log(log_);

    Start();
    const json refused = Ask(R"({"command":"on","relays":[3]})");
    EXPECT_EQ(refused["error"], "relay 3 is locked: DUT in the oven") << refused;
    EXPECT_EQ(Ask(R"({"command":"status"})")["locks"][2], "DUT in the oven");
    ASSERT_EQ(Ask(R"({"command":"unlock","relay":3})")["ok"], true);
    Stop(SIGTERM);
    Start();
    EXPECT_EQ(Ask(R"({"command":"on","relays":[3]})")["byte"], 0x04);
}

TEST_F(BoardRulesServiceTest, ABadRuleIsAConfigurationErrorWithItsLine) {
    run_.Write("board.conf", "relay.1 = up\ninterlock.motor = up, 9\n");
    const auto service = run_.Launch({}, {}, "refused.log");
    EXPECT_EQ(service->WaitForExit(seconds(10)), 78);
    EXPECT_NE(run_.Log("refused.log").find("board.conf line 2: "), std::string::npos)
        << run_.Log("refused.log");
    EXPECT_EQ(run_.Latches(), 0);
}

TEST_F(BoardRulesServiceTest, LastWithoutAStateFolderIsAConfigurationError) {
    run_.Write("board.conf", "power-on.2 = last\n");
    const auto service = run_.Launch({}, {}, "refused.log");
    EXPECT_EQ(service->WaitForExit(seconds(10)), 78);
    EXPECT_NE(run_.Log("refused.log").find("power-on.2 = last needs a state folder"),
              std::string::npos)
        << run_.Log("refused.log");
    EXPECT_EQ(run_.Latches(), 0);
}

}  // namespace
