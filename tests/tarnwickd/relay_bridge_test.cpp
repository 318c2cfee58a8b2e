/*
 * Feeds MQTT messages to a relay bridge and checks what comes out at three places: the recorded
 * port calls, the published messages and the log text. Started has to run before messages are
 * sent, and a register value for the start must be set before that. After Send the latch is
 * already over, while a bare HandleMessage leaves the rest to the loop, which the tests for bursts
 * and for a full queue rely on. Relay N is bit N-1 of the data byte, so relay 3 is 0x04. Records
 * add up within a test until they are cleared.
 */
#include "tarnwickd/mqtt/relay_bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "relay_bridge_fixture.h"
#include "tarnwickd/mqtt/reconnect_backoff.h"

namespace {

using bridgetest::kControl;
using bridgetest::kData;
using bridgetest::Published;
using bridgetest::RelayBridgeTest;
using std::chrono::milliseconds;
using testsupport::PortCall;

// Relay 3 is bit 2, so ON turns the kept byte 0x00 into 0x04. The strobe takes bit 0 of the
// control register down and up again, 0xDF to 0xDE to 0xDF, with the data already written.
TEST_F(RelayBridgeTest, OnLatchesLikeTheWindowThenPublishesRetainedStates) {
    Started();
    Send("relay/3/set", "ON");
    using testsupport::Read;
    using testsupport::Wait;
    using testsupport::Write;
    // Compared as a whole, so an extra, missing or reordered access fails the test as much as a
    // wrong value does.
    const std::vector<PortCall> expected = {
        Read(kData, 0x00),                             // keep: read back
        Read(kControl, 0x0C),  Write(kControl, 0xDF),  // control initialised
        Write(kData, 0x04),    Read(kControl, 0xDF),   // the latch
        Write(kControl, 0xDE),                         // the strobe: a timer of the loop
        Write(kControl, 0xDF),
    };
    EXPECT_EQ(port_.calls(), expected);
    const std::vector<Published> state = publisher_.On("tarnwick/b/relay/3/state");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].payload, "ON");
    EXPECT_TRUE(state[0].retained);
    // The list holds seven calls. A state published before the closing strobe write would have
    // seen six at the most.
    EXPECT_EQ(state[0].port_calls_before, expected.size()) << "published before the latch ended";
    ASSERT_EQ(publisher_.On("tarnwick/b/state").size(), 1u);
    // Both sides are parsed, so key order and spacing in the payload do not matter. Byte 4 is bit
    // 2, the third entry of the array.
    EXPECT_EQ(
        nlohmann::json::parse(publisher_.On("tarnwick/b/state")[0].payload),
        nlohmann::json::parse(
            R"({"byte": 4, "relays": [false, false, true, false, false, false, false, false]})"));
    // The entry's line, with the door it came through.
    EXPECT_NE(log_text_.str().find("mqtt the broker: on 3: latched 0x04"), std::string::npos)
        << log_text_.str();
}

// 0x05 sets bits 0 and 2, so relays 1 and 3 change and the other six stay silent. Relay 1 is then
// on already: the byte stays 0x05, and the latch publishes the byte state alone.
TEST_F(RelayBridgeTest, ALatchPublishesTheByteStateAndOnlyTheRelaysThatChanged) {
    Started();
    Send("set", "0x05");
    EXPECT_EQ(Topics(), (std::vector<std::string>{"tarnwick/b/relay/1/state",
                                                  "tarnwick/b/relay/3/state", "tarnwick/b/state"}));
    publisher_.published.clear();
    Send("relay/1/set", "ON");
    EXPECT_EQ(Topics(), std::vector<std::string>{"tarnwick/b/state"});
}

TEST_F(RelayBridgeTest, EveryLatchOfTheExecutorIsPublishedWhateverCausedIt) {
    Started();
    Send("relay/2/pulse", "500");
    publisher_.published.clear();
    // Ends the running pulse without any message, so the OFF below can only come from the
    // executor's own latch.
    entry_->Finish();
    EXPECT_EQ(Topics(), (std::vector<std::string>{"tarnwick/b/relay/2/state", "tarnwick/b/state"}));
    EXPECT_EQ(publisher_.published[0].payload, "OFF");
}

// The toggle works on the byte read at the start: 0x05 with bit 0 flipped is 0x04, and relay 8
// adds 0x80 to give 0x84. Starting from an assumed 0x00 would give 0x01 and 0x81 and drop relay 3.
TEST_F(RelayBridgeTest, KeepStartsFromTheReadBackByteAndWritesNothing) {
    port_.SetRegister(kData, 0x05);
    Started();
    EXPECT_EQ(port_.calls(), std::vector<PortCall>{testsupport::Read(kData, 0x05)});
    Send("relay/1/set", "TOGGLE");
    Send("relay/8/set", "on");
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x04, 0x84}));
}

TEST_F(RelayBridgeTest, OffAndByteStartStatesLatchAtOnce) {
    port_.SetRegister(kData, 0x05);
    Started({tarnwickd::StartState::Mode::kOff, 0});
    Started({tarnwickd::StartState::Mode::kByte, 0xA5});
    // The writes of both starts are in one list, since the port's record is not cleared between
    // them. The 0x05 in the register shows in neither write.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x00, 0xA5}));
    EXPECT_EQ(executor_->RelayByte(), 0xA5);
}

TEST_F(RelayBridgeTest, RejectedMessageIsLoggedOnceAndTouchesNothing) {
    Started();
    // Drops the read made by the start, so that an empty list speaks for the message alone. The
    // log is not cleared and still has its start line.
    port_.ClearCalls();
    Send("relay/9/set", "ON");
    EXPECT_TRUE(port_.calls().empty());
    EXPECT_TRUE(publisher_.published.empty());
    EXPECT_EQ(log_text_.str(),
              "start: the data register of $378 holds 0x00; relays kept as they are\n"
              "ignored tarnwick/b/relay/9/set: no relay '9' (relays are 1 to 8)\n");
}

// The thousand topics all differ but share one reason, so the suppression goes by reason and not
// by topic. The first is shown in full and the other 999 become a count.
TEST_F(RelayBridgeTest, AFloodOfMessagesThatAreNoCommandsIsOneLineAndACount) {
    Started();
    for (int i = 0; i < 1000; ++i) {
        Send("nothing/" + std::to_string(i), "ON");
    }
    Send("relay/1/set", "ON");
    // The count must be written out before the text is compared. It stands after the latch line,
    // although the messages it counts came before that command.
    log_.Flush();
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x01});
    const std::string not_a_command =
        "not a command topic (relay/N/set, relay/N/pulse, relay/N/cycle, group/NAME/set or set "
        "under the board's topic)";
    EXPECT_EQ(log_text_.str(),
              "start: the data register of $378 holds 0x00; relays kept as they are\n"
              "ignored tarnwick/b/nothing/0: " +
                  not_a_command +
                  "\n"
                  "mqtt the broker: on 1: latched 0x01\n"
                  "ignored: " +
                  not_a_command + ": 999 more like it within 10 s, not shown\n");
}

TEST_F(RelayBridgeTest, APulseMessageLatchesAtOnceAndLeavesItsRestoreToTheExecutor) {
    Started();
    Send("relay/2/pulse", "500");
    Send("relay/2/pulse", "500");
    // The second pulse finds bit 1 set and only restarts the time, so there is no second write. A
    // restore would show here as a 0x00.
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x02});
    EXPECT_TRUE(executor_->Pulsing(2));
    EXPECT_NE(log_text_.str().find("mqtt the broker: pulse 2 500ms: pulse restarted"),
              std::string::npos)
        << log_text_.str();
}

TEST_F(RelayBridgeTest, CommandsThatComeOnceTheStopBeganAreCountedAndNotCarriedOut) {
    Started();
    // A minute is far longer than the test runs, so the pulse is still open when Finish is called
    // and cannot have ended by itself.
    Send("relay/4/pulse", "60000");
    entry_->StopTaking();
    Send("relay/1/set", "ON");
    Send("set", "0xFF");
    Send("relay/9/set", "ON");  // no command at all: not counted
    // Counts relay/1/set and set, which are valid commands that came too late. Neither reaches the
    // port, whose one write is 0x08 for relay 4.
    EXPECT_EQ(bridge_->Refused(), 2u);
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x08});
    // The pulse the service ends next is still published.
    publisher_.published.clear();
    entry_->Finish();
    ASSERT_EQ(publisher_.On("tarnwick/b/relay/4/state").size(), 1u);
    EXPECT_EQ(publisher_.On("tarnwick/b/relay/4/state")[0].payload, "OFF");
}

TEST_F(RelayBridgeTest, DiscoveryTakesTheProfileAsItIsAtTheTimeOfPublishing) {
    Started();
    // The arrays count from 0: names[2] belongs to relay 3 and pulse_durations[1] to relay 2. Both
    // change after the start, so a bridge that kept its own copy from then would publish the old
    // values.
    profile_.names[2] = "Soldering iron";
    profile_.pulse_durations[1] = milliseconds(40);
    bridge_->PublishDiscovery();
    ASSERT_EQ(publisher_.published.size(), 25u) << "only the configs";
    EXPECT_EQ(nlohmann::json::parse(publisher_.On(topics_.SwitchConfig(3)).at(0).payload)["name"],
              "Soldering iron");
    EXPECT_EQ(nlohmann::json::parse(
                  publisher_.On(topics_.ButtonConfig(2)).at(0).payload)["payload_press"],
              "40");
}

TEST_F(RelayBridgeTest, PublishEverythingRetainsDiscoveryThenStatesThenOnline) {
    Started();
    bridge_->PublishEverything();
    // The first two numbers are the 25 configs. Nine states follow, eight relays and the byte, and
    // then the availability, 35 messages in all.
    ASSERT_EQ(publisher_.published.size(), 17u + 8u + 9u + 1u);
    for (int relay = 1; relay <= 8; ++relay) {
        // Switch and button alternate: relay 1 is at 0 and 1, relay 8 at 14 and 15.
        const auto at = static_cast<std::size_t>(2 * (relay - 1));
        EXPECT_EQ(publisher_.published[at].topic, topics_.SwitchConfig(relay));
        EXPECT_EQ(publisher_.published[at + 1].topic, topics_.ButtonConfig(relay));
        EXPECT_TRUE(publisher_.published[at].retained);
        EXPECT_TRUE(publisher_.published[at + 1].retained);
    }
    // at(0) throws when nothing was published on the topic, where [0] on an empty vector would be
    // undefined behaviour.
    const auto config = [&](const std::string& topic) {
        return nlohmann::json::parse(publisher_.On(topic).at(0).payload);
    };
    EXPECT_EQ(config(topics_.SwitchConfig(3))["name"], "Bench PSU");
    EXPECT_EQ(config(topics_.ButtonConfig(3))["name"], "Bench PSU pulse");
    EXPECT_EQ(config(topics_.SwitchConfig(1))["name"], "Relay 1");
    // Each button presses its own relay's length.
    EXPECT_EQ(config(topics_.ButtonConfig(2))["payload_press"], "250");
    EXPECT_EQ(config(topics_.ButtonConfig(1))["payload_press"], "1000");
    EXPECT_EQ(config(topics_.SwitchConfig(1))["payload_available"], "Online");
    EXPECT_EQ(config(topics_.ButtonConfig(1))["payload_not_available"], "Offline");
    // Online has to come last, so that the configs and states are out before the board is declared
    // available.
    const Published& last = publisher_.published.back();
    EXPECT_EQ(last.topic, "tarnwick/b/availability");
    EXPECT_EQ(last.payload, "Online");
    EXPECT_TRUE(last.retained);
}

// One profile and the entities it should show. Relay numbers in `names` count from 1, while
// `enabled` has relay 1 in bit 0, so 0x81 means relays 1 and 8.
struct ShownCase {
    const char* what;
    std::vector<std::pair<int, std::string>> names;
    bool unnamed_relays_enabled;
    std::uint8_t enabled;  // the relays whose entities Home Assistant shows at first
};

TEST_F(RelayBridgeTest, UnnamedRelaysAreHiddenAtFirstOnceAnotherRelayHasAName) {
    const std::vector<ShownCase> cases = {
        {"no names: nothing tells the relays apart", {}, false, 0xFF},
        {"one name", {{3, "Bench PSU"}}, false, 0x04},
        {"two names", {{1, "Lamp"}, {8, "Fan"}}, false, 0x81},
        {"unnamed relays enabled", {{3, "Bench PSU"}}, true, 0xFF},
        {"every relay named",
         {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "f"}, {7, "g"}, {8, "h"}},
         false,
         0xFF},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from an empty profile, or the names of the case before would still
        // count.
        profile_ = {};
        for (const auto& [relay, name] : c.names) {
            profile_.names[static_cast<std::size_t>(relay - 1)] = name;
        }
        profile_.unnamed_relays_enabled = c.unnamed_relays_enabled;
        // Gives relays 3 and 4 their cycle buttons. With relay 3 alone named, one of the two must
        // be shown and the other hidden.
        profile_.rules[2].supply = true;
        profile_.rules[3].supply = true;
        profile_.groups = {{"dut", 0x03}};
        Started();
        publisher_.published.clear();
        bridge_->PublishDiscovery();
        // A config without enabled_by_default counts as shown, which is Home Assistant's default.
        // With no config at all the result is true only to avoid indexing an empty vector; the
        // EXPECT has failed the test by then. An ASSERT cannot be used in a lambda that returns a
        // value.
        const auto shown = [&](const std::string& topic) {
            const std::vector<Published> configs = publisher_.On(topic);
            EXPECT_EQ(configs.size(), 1u) << topic;
            return configs.empty() ||
                   nlohmann::json::parse(configs[0].payload).value("enabled_by_default", true);
        };
        for (int relay = 1; relay <= 8; ++relay) {
            // The shift binds tighter than the mask: for relay 3, 0x04 >> 2 & 1 is 1.
            const bool expected = (c.enabled >> (relay - 1) & 1) != 0;
            EXPECT_EQ(shown(topics_.SwitchConfig(relay)), expected) << "switch " << relay;
            EXPECT_EQ(shown(topics_.ButtonConfig(relay)), expected) << "pulse " << relay;
            if (relay == 3 || relay == 4) {
                EXPECT_EQ(shown(topics_.CycleButtonConfig(relay)), expected) << "cycle " << relay;
            }
        }
        // A group is named by its own name; the board's byte is always there.
        EXPECT_TRUE(shown(topics_.GroupSwitchConfig("dut")));
        EXPECT_TRUE(shown(topics_.ByteSensorConfig()));
    }
}

TEST_F(RelayBridgeTest, AnEmptySetRepublishesTheRelaysStateAndLatchesNothing) {
    port_.SetRegister(kData, 0x04);
    Started();
    port_.ClearCalls();
    Send("relay/3/set", "");
    Send("relay/1/set", "");
    EXPECT_TRUE(port_.calls().empty());
    // Exactly the two answers: the publisher was not cleared, so this also shows that a keep start
    // publishes nothing.
    ASSERT_EQ(publisher_.published.size(), 2u);
    EXPECT_EQ(publisher_.published[0].topic, "tarnwick/b/relay/3/state");
    EXPECT_EQ(publisher_.published[0].payload, "ON");
    EXPECT_TRUE(publisher_.published[0].retained);
    EXPECT_EQ(publisher_.published[1].topic, "tarnwick/b/relay/1/state");
    EXPECT_EQ(publisher_.published[1].payload, "OFF");
}

TEST_F(RelayBridgeTest, ABurstOfHomeAssistantOnlineIsOneRepublishOnceTheWaitIsOver) {
    Started();
    for (int i = 0; i < 500; ++i) {
        // The loop does not turn between these calls, so the delayed republish cannot slip out in
        // the middle of the burst.
        bridge_->HandleMessage("homeassistant/status", "online");
    }
    EXPECT_TRUE(publisher_.published.empty()) << "republished before the wait was over";
    loop_.RunOnce(milliseconds(0));
    EXPECT_EQ(publisher_.On(topics_.SwitchConfig(5)).size(), 1u);
    EXPECT_EQ(publisher_.On(topics_.RelayState(5)).size(), 1u);
    EXPECT_NE(log_text_.str().find("Home Assistant is online: discovery republished once for 500 "
                                   "announcements"),
              std::string::npos)
        << log_text_.str();

    // The next announcement starts a burst of its own.
    bridge_->HandleMessage("homeassistant/status", "online");
    loop_.RunOnce(milliseconds(0));
    // Two in total, one for each burst, as the publisher is not cleared in between.
    EXPECT_EQ(publisher_.On(topics_.SwitchConfig(5)).size(), 2u);
}

TEST_F(RelayBridgeTest, HomeAssistantOnlineRepublishesNothingWhenDiscoveryIsOff) {
    Started({}, false);
    bridge_->PublishEverything();
    bridge_->HandleMessage("homeassistant/status", "online");
    loop_.RunOnce(milliseconds(0));
    EXPECT_TRUE(publisher_.On(topics_.SwitchConfig(5)).empty());
    // Still the one from PublishEverything: the announcement does not repeat the availability
    // either.
    EXPECT_EQ(publisher_.On("tarnwick/b/availability").size(), 1u);
}

TEST(ReconnectBackoff, DoublesFromOneSecondToThirtyAndStartsOverAfterAConnect) {
    tarnwickd::ReconnectBackoff backoff;
    std::vector<long> waits;
    for (int i = 0; i < 7; ++i) {
        waits.push_back(static_cast<long>(backoff.Next().count()));
    }
    // Doubling 16 would give 32, which is capped at 30 and stays there.
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
    backoff.Reset();
    EXPECT_EQ(backoff.Next(), std::chrono::seconds(1));
}

TEST_F(RelayBridgeTest, ACommandBeyondTheWaitingRoomIsDroppedWithALogLineNotInSilence) {
    Started();
    const std::size_t most = tarnwickd::RelayBridge::kMostWaitingCommands;
    // The first begins its latch at once; the rest wait for their turns.
    for (std::size_t i = 0; i < most + 2; ++i) {
        // Called directly so that no latch finishes in between. Were the limit 4, message 0 would
        // latch, 1 to 4 would wait and 5 would be dropped. That last one is an OFF, as the log
        // check expects, only while the limit is even.
        bridge_->HandleMessage("tarnwick/b/relay/1/set", i % 2 == 0 ? "ON" : "OFF");
    }
    EXPECT_EQ(entry_->WaitingAt("mqtt"), most);
    EXPECT_EQ(bridge_->Refused(), 1U);
    EXPECT_NE(
        log_text_.str().find("dropped off 1: " + std::to_string(most) + " commands wait already"),
        std::string::npos)
        << log_text_.str().substr(0, 400);
}

}  // namespace
