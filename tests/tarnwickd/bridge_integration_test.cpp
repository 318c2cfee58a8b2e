// tarnwickd as a real process against a real Mosquitto broker on a free
// loopback port, on the simulated board with LPTIO_TRACE.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "bridge_integration_fixture.h"

namespace {

using bridgetest::BridgeIntegration;
using bridgetest::Configs;
using bridgetest::ConfigsReceived;
using bridgetest::ConfigTopic;
using bridgetest::EachHasAtLeast;
using bridgetest::kAvailability;
using bridgetest::kBase;
using mqtttest::ChildProcess;
using mqtttest::Eventually;
using mqtttest::ReceivedMessage;
using mqtttest::TestBroker;
using mqtttest::TestClient;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The pattern most of these tests share: start a broker in the test's folder, start the bridge,
// and wait for "online" before sending a command, because a command published before the bridge
// has subscribed would be lost.
TEST_F(BridgeIntegration, OnLatchesAndLeavesTheStatesRetained) {
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    watcher->Publish(kBase + "/relay/3/set", "ON");
    // Relay N is bit N-1 of the data byte, so relay 3 gives 0x04. WaitForDataWrites compares the
    // entire trace, so this also proves that a start without --start-state writes nothing to the
    // port.
    ASSERT_TRUE(WaitForDataWrites({0x04})) << Log();
    ASSERT_TRUE(watcher->WaitForLast(kBase + "/relay/3/state", "ON")) << Log();

    // A client that comes later finds the states retained.
    TestClient late(broker.Port());
    late.Subscribe(kBase + "/#");
    // Last does not wait, so these checks count on Subscribe having gathered the retained messages
    // before it returns.
    EXPECT_EQ(late.Last(kBase + "/relay/3/state"), "ON");
    EXPECT_EQ(late.Last(kBase + "/relay/1/state"), "OFF");
    // A missing message becomes "{}" and a missing key becomes -1, so either one fails the
    // comparison with 4 instead of throwing.
    EXPECT_EQ(nlohmann::json::parse(late.Last(kBase + "/state").value_or("{}")).value("byte", -1),
              4);
    EXPECT_EQ(late.Last(kAvailability), "online");
}

TEST_F(BridgeIntegration, ToggleByteAndPulseLatchInTurn) {
    TestBroker broker(folder_);
    broker.Start();
    // The start state is itself a write, which is why the expected trace below begins with 0x00.
    StartBridge(broker.Url(), {"--start-state", "off"});
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    watcher->Publish(kBase + "/relay/1/set", "toggle");
    watcher->Publish(kBase + "/set", "$A0");
    watcher->Publish(kBase + "/relay/1/pulse", "200");
    // The start writes 0x00, the toggle sets bit 0 for 0x01, $A0 replaces the whole byte, the
    // pulse adds bit 0 for 0xA1, and 200 ms later its end brings 0xA0 back. The other relays keep
    // what the byte command gave them.
    ASSERT_TRUE(WaitForDataWrites({0x00, 0x01, 0xA0, 0xA1, 0xA0})) << Log();
    EXPECT_TRUE(watcher->WaitForLast(kBase + "/relay/1/state", "OFF"));
}

TEST_F(BridgeIntegration, BadMessagesAreLoggedAndLatchNothing) {
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    // The length has to be given: the payload begins with a NUL, and without the 5 the string
    // would be built empty, which on a set topic is a query for the state and not a bad message.
    watcher->Publish(kBase + "/relay/2/set", std::string("\x00\xff\x80ON", 5));
    // 1 << 20 is 1048576, the size the log line is checked for below.
    watcher->Publish(kBase + "/relay/2/set", std::string(1 << 20, 'O'));
    watcher->Publish(kBase + "/relay/9/set", "ON");
    watcher->Publish(kBase + "/RELAY/2/set", "ON");
    watcher->Publish(kBase + "/relay/2/pulse", "");
    watcher->Publish(kBase + "/relay/2/pulse", "0");
    watcher->Publish(kBase + "/set", "999");
    // A good command after them proves the bridge still serves.
    watcher->Publish(kBase + "/relay/8/set", "ON");
    // Only relay 8's bit may appear in the whole trace, so a write caused by one of the seven
    // messages before it would fail here.
    ASSERT_TRUE(WaitForDataWrites({0x80})) << Log();
    // One line for each of the seven bad messages. The trailing space belongs to the search text:
    // the summary written at the bridge's end reads "ignored:" and is not counted.
    EXPECT_EQ(CountInLog("ignored "), 7u) << Log();
    EXPECT_NE(Log().find("ignored tarnwick/bench/relay/2/set: payload of 1048576 bytes"),
              std::string::npos)
        << Log();
    // Topics are matched by case, so RELAY is not taken for relay.
    EXPECT_NE(Log().find("ignored tarnwick/bench/RELAY/2/set: not a command topic"),
              std::string::npos)
        << Log();
}

TEST_F(BridgeIntegration, AFloodOfBadMessagesIsOneLineAndACountAtTheEnd) {
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    for (int i = 0; i < 1000; ++i) {
        // Each message has a topic of its own, so the lines must be held back by the kind of error
        // and not by the topic. The first is logged and the other 999 are only counted.
        watcher->Publish(kBase + "/nothing/" + std::to_string(i), "ON");
    }
    // Served after all of them.
    watcher->Publish(kBase + "/relay/8/set", "ON");
    ASSERT_TRUE(WaitForDataWrites({0x80})) << Log();
    // Counted while the bridge still runs. The relay 8 write above shows that the whole flood has
    // been handled by now.
    EXPECT_EQ(CountInLog("ignored "), 1u);
    EXPECT_NE(Log().find("ignored tarnwick/bench/nothing/0: not a command topic"),
              std::string::npos)
        << Log();
    // The count of the lines held back is told when the bridge stops.
    bridge_->Signal(SIGTERM);
    // The exit has to come before the log is searched, since the held-back count is written during
    // the stop.
    ASSERT_EQ(bridge_->WaitForExit(seconds(10)), 0) << Log();
    EXPECT_NE(Log().find("ignored: not a command topic (relay/N/set, relay/N/pulse, relay/N/cycle, "
                         "group/NAME/set or set under the board's topic): 999 more like it"),
              std::string::npos)
        << Log().substr(0, 2000);
}

TEST_F(BridgeIntegration, BurstOfCommandsIsLatchedInArrivalOrder) {
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    std::vector<int> expected;
    for (int i = 0; i < 200; ++i) {
        // 37 is odd, so the values repeat only after 256 steps and the 200 used here all differ:
        // 11, 48, 85 and so on. A lost, doubled or swapped command therefore always changes the
        // trace.
        const int byte = (i * 37 + 11) % 256;
        watcher->Publish(kBase + "/set", std::to_string(byte));
        expected.push_back(byte);
    }
    // 200 strobes of 50 ms: 10 s of latching at the least.
    ASSERT_TRUE(WaitForDataWrites(expected, seconds(40))) << Log();
    // The retained state, as a client that comes now reads it: the watcher
    // above may have lost some of the burst's states in Mosquitto's queue
    // for a slow subscriber (max_queued_messages), which is the broker's.
    const auto late = Watcher(broker.Port());
    // The expected JSON is built as text, so key order and the absence of spaces count. The last
    // byte is (199 * 37 + 11) % 256 = 206, or 0xCE, which gives
    // false,true,true,true,false,false,true,true.
    EXPECT_TRUE(late->WaitForLast(
        kBase + "/state", R"({"byte":)" + std::to_string(expected.back()) + ",\"relays\":[" + [&] {
            std::string relays;
            for (int r = 0; r < 8; ++r) {
                relays += (r ? "," : "");
                // Bit r stands for relay r + 1, so the list runs from relay 1 to relay 8, lowest
                // bit first.
                relays += (expected.back() >> r) & 1 ? "true" : "false";
            }
            return relays;
        }() + "]}"));
}

TEST_F(BridgeIntegration, DiscoveryIsRetainedAndRepublishedWhenHomeAssistantStarts) {
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url(), {"--name.3", "Bench PSU"});
    auto first = Watcher(broker.Port());
    ASSERT_TRUE(first->WaitForLast(kAvailability, "online")) << Log();

    // This client subscribes after "online" was seen, so what it gets at once is the broker's
    // retained copy. A config published after the subscription would come without the retained
    // flag.
    TestClient home_assistant(broker.Port());
    home_assistant.Subscribe("homeassistant/switch/+/config");
    const auto found = ConfigsReceived(home_assistant);
    for (int relay = 1; relay <= 8; ++relay) {
        // ConfigsReceived makes an entry for each relay even when nothing came, so at() finds it
        // and a missing config shows up as size 0.
        const std::vector<ReceivedMessage>& received = found.at(relay);
        ASSERT_EQ(received.size(), 1u) << ConfigTopic(relay) << " not retained";
        EXPECT_TRUE(received[0].retained) << ConfigTopic(relay);
        const nlohmann::json config = nlohmann::json::parse(received[0].payload);
        EXPECT_EQ(config.at("command_topic"), kBase + "/relay/" + std::to_string(relay) + "/set");
        EXPECT_EQ(config.at("state_topic"), kBase + "/relay/" + std::to_string(relay) + "/state");
        EXPECT_EQ(config.at("availability_topic"), kAvailability);
        EXPECT_EQ(config.at("unique_id"), "tarnwick_bench_" + std::to_string(relay));
        EXPECT_EQ(config.at("device").at("sw_version"), TARNWICK_VERSION);
        // Relay 3 has the name from the option; the others fall back to "Relay N".
        EXPECT_EQ(config.at("name"), relay == 3 ? "Bench PSU" : "Relay " + std::to_string(relay));
    }

    // The default birth topic, on which Home Assistant announces its start. The bridge answers by
    // publishing the configs again, so each relay's list grows from one message to two.
    home_assistant.Publish("homeassistant/status", "online");
    ASSERT_TRUE(
        Eventually([&] { return EachHasAtLeast(ConfigsReceived(home_assistant), 2); }, seconds(10)))
        << Log();
    for (const auto& [relay, received] : ConfigsReceived(home_assistant)) {
        ASSERT_EQ(received.size(), 2u) << ConfigTopic(relay);
        // Sent anew to the subscription, not the retained copy once more.
        EXPECT_FALSE(received[1].retained) << ConfigTopic(relay);
        // The republish must repeat the first config exactly; found still holds the copies taken
        // before the announcement.
        EXPECT_EQ(received[1].payload, found.at(relay)[0].payload) << ConfigTopic(relay);
    }
}

// Many announcements are folded into one delayed republish, so each config should reach the
// subscriber twice in total: first as the retained copy, then from the republish.
TEST_F(BridgeIntegration, ABurstOfHomeAssistantBirthsIsOneRepublish) {
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    // One subscriber for the configs and the state that follows them, so
    // that the broker hands both on in the order the bridge sent them.
    TestClient home_assistant(broker.Port());
    home_assistant.Subscribe("homeassistant/switch/+/config");
    home_assistant.Subscribe(kBase + "/relay/1/state");
    // Sets the baseline of one config for each relay, without which the count of two below would
    // not mean one republish.
    ASSERT_TRUE(EachHasAtLeast(ConfigsReceived(home_assistant), 1)) << "not retained";
    for (int i = 0; i < 500; ++i) {
        home_assistant.Publish("homeassistant/status", "online");
    }
    // Handled after every birth, and long before the republish is due.
    home_assistant.Publish(kBase + "/relay/1/set", "ON");
    ASSERT_TRUE(home_assistant.WaitForLast(kBase + "/relay/1/state", "ON")) << Log();
    ASSERT_TRUE(
        Eventually([&] { return EachHasAtLeast(ConfigsReceived(home_assistant), 2); }, seconds(10)))
        << Log();
    // Whatever the bridge published before this state has arrived with it.
    home_assistant.Publish(kBase + "/relay/1/set", "OFF");
    // The wait acts as a fence: a second republish sent before this state would already be in the
    // client's list, so the exact count below does not depend on a pause of guessed length.
    ASSERT_TRUE(home_assistant.WaitForLast(kBase + "/relay/1/state", "OFF")) << Log();
    for (const auto& [relay, received] : ConfigsReceived(home_assistant)) {
        EXPECT_EQ(received.size(), 2u) << ConfigTopic(relay);
    }
    // The number in the log shows that the births were all received and merged, not dropped on the
    // way.
    EXPECT_NE(Log().find("discovery republished once for 500 announcements"), std::string::npos)
        << Log().substr(0, 2000);
}

TEST_F(BridgeIntegration, SigtermRestoresARunningPulsePublishesOfflineAndExitsZero) {
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    // The pulse lasts 3600000 ms, an hour, so within the test only the stop of the bridge can end
    // it.
    watcher->Publish(kBase + "/relay/4/pulse", "3600000");
    ASSERT_TRUE(WaitForDataWrites({0x08})) << Log();
    bridge_->Signal(SIGTERM);
    EXPECT_EQ(bridge_->WaitForExit(seconds(10)), 0) << Log();
    // The 0x00 comes from the shutdown, which puts relay 4 back before the process ends. Reading
    // after WaitForExit means that no further write can follow.
    EXPECT_EQ(DataWrites(), (std::vector<int>{0x08, 0x00}));
    // A broker discards the last will on a clean MQTT disconnect, so an orderly stop has to
    // publish this word itself.
    EXPECT_TRUE(watcher->WaitForLast(kAvailability, "offline")) << Log();
    // Read without a wait, so the relay's state has to be sent before "offline" and not after it.
    EXPECT_EQ(watcher->Last(kBase + "/relay/4/state"), "OFF");
}

TEST_F(BridgeIntegration, SigkillLeavesOfflineThroughTheLastWill) {
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    // SIGKILL cannot be caught, so the bridge has no chance to publish anything; "offline" can
    // only be the will the broker holds for it.
    bridge_->Signal(SIGKILL);
    // WaitForExit reports a child killed by a signal as the negated signal number.
    EXPECT_EQ(bridge_->WaitForExit(seconds(5)), -SIGKILL);
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "offline")) << Log();
    TestClient late(broker.Port());
    late.Subscribe(kAvailability);
    EXPECT_EQ(late.Last(kAvailability), "offline") << "the will is not retained";
}

TEST_F(BridgeIntegration, ASecondBridgeOfTheSameNameEndsTheFirstWithAConfigurationError) {
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();
    watcher->Publish(kBase + "/relay/4/pulse", "3600000");
    ASSERT_TRUE(WaitForDataWrites({0x08})) << Log();

    // The same board name gives the same MQTT client id, and a broker allows one connection for
    // each id, so this bridge pushes the first one out. Its own log and trace keep the writes of
    // the two processes apart.
    const std::unique_ptr<ChildProcess> second =
        BridgeProcess("second.log", broker.Url(), {}, {{"LPTIO_TRACE", folder_ + "/trace2"}});
    // Mosquitto 2.0 closes the connection it takes over without a reason: a
    // few rounds of taking it back go before the first bridge can tell.
    ASSERT_EQ(bridge_->WaitForExit(seconds(30)), 78) << Log();
    // The last line says why it ended.
    std::string log = Log();
    // The final newline is taken off so that rfind finds the one before the last line: "a\nb\n"
    // becomes "a\nb", and the text after its newline is "b". If no newline is left, npos + 1 is 0
    // and the whole log is taken.
    log.pop_back();
    const std::string error = log.substr(log.rfind('\n') + 1);
    for (const char* named :
         {"as tarnwickd-bench", "board name 'bench'", "--board NAME", "board = NAME"}) {
        EXPECT_NE(error.find(named), std::string::npos) << named << " not in:\n" << Log();
    }
    // The first bridge ends its hour-long pulse on this way out too, although it exits with an
    // error.
    EXPECT_EQ(DataWrites(), (std::vector<int>{0x08, 0x00})) << "the pulse outlived the bridge";

    watcher->Publish(kBase + "/relay/2/set", "ON");
    // The relay command is latched by the survivor, in its own trace, where it is the first write.
    EXPECT_TRUE(WaitForDataWrites({0x02}, seconds(10), "trace2")) << Log("second.log");
    EXPECT_TRUE(watcher->WaitForLast(kBase + "/relay/2/state", "ON")) << Log("second.log");
    // The first bridge's end must not leave "offline" standing over the bridge that now serves the
    // topic.
    EXPECT_EQ(watcher->Last(kAvailability), "online");
    // A timeout of zero only polls: no value means that the second bridge is still running.
    EXPECT_FALSE(second->WaitForExit(milliseconds(0)).has_value()) << Log("second.log");
}

TEST_F(BridgeIntegration, BrokerDownAtStartAndRestartedLaterIsReconnected) {
    TestBroker broker(folder_);
    // The broker object already has its port, and so its URL, before Start. Start state 5 is
    // binary 101, relays 1 and 3 on, which is why those two are looked at below.
    StartBridge(broker.Url(), {"--start-state", "5"});
    ASSERT_TRUE(WaitForLog("cannot reach")) << Log();
    broker.Start();
    // Declared outside the block because the payloads are compared after the restart, while the
    // first watcher is gone before its broker is killed.
    Configs configs_before;
    {
        auto watcher = Watcher(broker.Port());
        ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online", seconds(10))) << Log();
        // Read without a wait, so the state has to reach the watcher no later than "online" does.
        // The configs after it are given time of their own.
        EXPECT_EQ(watcher->Last(kBase + "/relay/3/state"), "ON");
        ASSERT_TRUE(
            Eventually([&] { return EachHasAtLeast(ConfigsReceived(*watcher), 1); }, seconds(10)))
            << Log();
        configs_before = ConfigsReceived(*watcher);
    }
    // Counted before the broker is killed, so that failed tries during the second outage cannot
    // add to it.
    EXPECT_EQ(CountInLog("cannot reach"), 1u) << "one line, not one per try:\n" << Log();

    broker.Kill();
    // The bridge must have noticed the loss before the new broker starts, so that the following
    // "online" belongs to a new connection.
    ASSERT_TRUE(WaitForLog("lost the connection")) << Log();
    broker.Start();  // a fresh broker on the same port, with nothing retained
    auto watcher = Watcher(broker.Port());
    EXPECT_TRUE(watcher->WaitForLast(kAvailability, "online", seconds(10))) << Log();
    EXPECT_TRUE(watcher->WaitForLast(kBase + "/relay/1/state", "ON", seconds(1))) << Log();
    // The new broker had nothing retained: the bridge published them again.
    ASSERT_TRUE(
        Eventually([&] { return EachHasAtLeast(ConfigsReceived(*watcher), 1); }, seconds(10)))
        << Log();
    for (const auto& [relay, received] : ConfigsReceived(*watcher)) {
        ASSERT_EQ(received.size(), 1u) << ConfigTopic(relay);
        // The configs after the reconnect must match those sent to the first broker, not merely
        // exist.
        EXPECT_EQ(received[0].payload, configs_before.at(relay).back().payload)
            << ConfigTopic(relay);
    }
}

TEST_F(BridgeIntegration, APressOfTheButtonPulsesItsRelayForItsLength) {
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url(), {"--pulse.3", "200ms"});
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    // What Home Assistant does with the button: publish its payload_press
    // to its command_topic.
    TestClient home_assistant(broker.Port());
    home_assistant.Subscribe("homeassistant/button/+/config");
    const std::optional<std::string> text =
        home_assistant.Last("homeassistant/button/tarnwick_bench_3_pulse/config");
    ASSERT_TRUE(text.has_value()) << "not retained";
    // Topic and payload are taken from the published config and not spelled out here, so the test
    // fails if the config names a command the bridge does not accept.
    const nlohmann::json config = nlohmann::json::parse(*text);
    home_assistant.Publish(config.at("command_topic"), config.at("payload_press"));
    // Relay 3 goes on as 0x04 and returns to 0x00 after the 200 ms set by --pulse.3.
    ASSERT_TRUE(WaitForDataWrites({0x04, 0x00})) << Log();
    EXPECT_TRUE(watcher->WaitForLast(kBase + "/relay/3/state", "OFF")) << Log();
    EXPECT_NE(Log().find("mqtt the broker: pulse 3 200ms: latched 0x04"), std::string::npos)
        << Log();
}

TEST_F(BridgeIntegration, NamesAndButtonLengthsComeFromTheBoardProfileUnlessAnOptionGivesThem) {
    // The profile has to be written before StartBridge, which creates an empty one only if none
    // exists. Relay 2 and pulse 4 are set both here and by an option, relay 3 and pulse 3 only
    // here, relay 1 and pulse 5 nowhere.
    std::ofstream(folder_ + "/board.conf") << "relay.2 = Lamp\nrelay.3 = Bench PSU\npulse.3 = 5s\n"
                                              "pulse.4 = 2s\n";
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url(), {"--name.2", "Desk lamp", "--pulse.4", "250ms"});
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    TestClient home_assistant(broker.Port());
    home_assistant.Subscribe("homeassistant/+/+/config");
    const auto config = [&](const std::string& kind, const std::string& id) {
        const std::optional<std::string> text =
            home_assistant.Last("homeassistant/" + kind + "/tarnwick_bench_" + id + "/config");
        // A config that never came gives a null JSON value; indexing it yields null again, so the
        // comparison fails with a message and nothing is thrown.
        return text ? nlohmann::json::parse(*text) : nlohmann::json();
    };
    EXPECT_EQ(config("switch", "3")["name"], "Bench PSU");
    EXPECT_EQ(config("switch", "2")["name"], "Desk lamp") << "the option wins";
    EXPECT_EQ(config("switch", "1")["name"], "Relay 1");
    // The button carries its length as a string of milliseconds, so 5s becomes "5000".
    EXPECT_EQ(config("button", "3_pulse")["payload_press"], "5000");
    EXPECT_EQ(config("button", "4_pulse")["payload_press"], "250") << "the option wins";
    // Without a setting in either place the button's pulse is one second.
    EXPECT_EQ(config("button", "5_pulse")["payload_press"], "1000");
}

TEST_F(BridgeIntegration, ABadBoardProfileStopsTheStartWithItsLine) {
    std::ofstream(folder_ + "/board.conf") << "relay.3 = Bench PSU\nrelay.9 = Nine\n";
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    // 78 is the exit status these tests expect for a configuration error, here for one found in
    // the profile.
    EXPECT_EQ(bridge_->WaitForExit(seconds(10)), 78) << Log();
    EXPECT_NE(Log().find(folder_ + "/board.conf line 2"), std::string::npos) << Log();
}

// labgrid's MQTT power driver for relay firmware, as the bridge sees it: it
// waits for its word on the availability topic, switches with ON and OFF
// on the set topic and waits for the state, and asks for the state with an
// empty set.
TEST_F(BridgeIntegration, LabgridsPowerDriverExchangeIsServed) {
    TestBroker broker(folder_);
    broker.Start();
    const std::vector<std::string> words = {"--availability-online", "Online",
                                            "--availability-offline", "Offline"};
    StartBridge(broker.Url(), words);
    const std::string power = kBase + "/relay/5/set";
    const std::string status = kBase + "/relay/5/state";
    TestClient driver(broker.Port());
    driver.Subscribe(kAvailability);
    driver.Subscribe(status);
    ASSERT_TRUE(driver.WaitForLast(kAvailability, "Online")) << Log();
    ASSERT_TRUE(driver.WaitForLast(status, "OFF")) << Log();

    driver.Publish(power, "ON");
    ASSERT_TRUE(driver.WaitForLast(status, "ON")) << Log();
    // The last state is already "ON", so waiting for "ON" again would succeed at once. Only a
    // higher message count proves an answer to the query, and it has to be taken before the query
    // is sent.
    const std::size_t states = driver.CountOn(status);
    // An empty payload asks for the state on a set topic, while on a pulse topic it is logged as a
    // bad message.
    driver.Publish(power, "");
    ASSERT_TRUE(Eventually([&] { return driver.CountOn(status) > states; }, seconds(10))) << Log();
    EXPECT_EQ(driver.Last(status), "ON");
    driver.Publish(power, "OFF");
    ASSERT_TRUE(driver.WaitForLast(status, "OFF")) << Log();
    // Relay 5 is 0x10. Two writes for three messages show that the query did not touch the port.
    EXPECT_EQ(DataWrites(), (std::vector<int>{0x10, 0x00})) << "the query latched";

    bridge_->Signal(SIGTERM);
    ASSERT_EQ(bridge_->WaitForExit(seconds(10)), 0) << Log();
    // Waited for before the restart, so that the next "Online" can only come from the new process.
    EXPECT_TRUE(driver.WaitForLast(kAvailability, "Offline")) << Log();
    // The last will says it in the same word.
    StartBridge(broker.Url(), words);
    ASSERT_TRUE(driver.WaitForLast(kAvailability, "Online")) << Log();
    bridge_->Signal(SIGKILL);
    EXPECT_EQ(bridge_->WaitForExit(seconds(5)), -SIGKILL);
    EXPECT_TRUE(driver.WaitForLast(kAvailability, "Offline")) << Log();
}

TEST_F(BridgeIntegration, BaseTopicAndBirthTopicAreTheirOwnSettings) {
    TestBroker broker(folder_);
    broker.Start();
    // The base topic moves the board's own topics; the discovery configs stay under homeassistant/
    // and must point to the moved ones.
    StartBridge(broker.Url(), {"--base-topic", "lab/b7", "--birth-topic", "hass/status"});
    TestClient home_assistant(broker.Port());
    home_assistant.Subscribe("lab/b7/#");
    ASSERT_TRUE(home_assistant.WaitForLast("lab/b7/availability", "online")) << Log();
    home_assistant.Subscribe("homeassistant/switch/+/config");
    ASSERT_TRUE(EachHasAtLeast(ConfigsReceived(home_assistant), 1)) << "not retained";
    // The first index is the relay number, the key of the map; the second is the position among
    // the messages received for it.
    const nlohmann::json config =
        nlohmann::json::parse(ConfigsReceived(home_assistant).at(1).at(0).payload);
    EXPECT_EQ(config.at("command_topic"), "lab/b7/relay/1/set");
    EXPECT_EQ(config.at("availability_topic"), "lab/b7/availability");

    home_assistant.Publish("lab/b7/relay/1/set", "ON");
    ASSERT_TRUE(WaitForDataWrites({0x01})) << Log();
    EXPECT_TRUE(home_assistant.WaitForLast("lab/b7/relay/1/state", "ON")) << Log();
    // The announcement goes to the configured birth topic, and the second copy of each config
    // shows that the bridge listens there.
    home_assistant.Publish("hass/status", "online");
    EXPECT_TRUE(
        Eventually([&] { return EachHasAtLeast(ConfigsReceived(home_assistant), 2); }, seconds(10)))
        << Log();
}

TEST_F(BridgeIntegration, RemoveDiscoveryLeavesNoRetainedConfigOfTheBoard) {
    // A supply's button and a group's switch: only the profile names them.
    std::ofstream(folder_ + "/board.conf") << "supply.2 = yes\ngroup.dut = 1, 2\n";
    TestBroker broker(folder_);
    broker.Start();
    TestClient other(broker.Port());
    const std::string other_board = "homeassistant/switch/tarnwick_other_1/config";
    // The last argument retains the message. It plays another board's config, which the removal
    // must leave alone.
    other.Publish(other_board, "{}", true);
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();
    // A new client for each call, because the broker sends its retained messages when a
    // subscription is made; an older client would still hold those deleted since.
    const auto retained_of_bench = [&] {
        TestClient home_assistant(broker.Port());
        home_assistant.Subscribe("homeassistant/+/+/config");
        std::vector<std::string> topics;
        for (const ReceivedMessage& message : home_assistant.Received()) {
            if (message.retained && message.topic.find("tarnwick_bench_") != std::string::npos) {
                topics.push_back(message.topic);
            }
        }
        return topics;
    };
    // A full count first, so that the empty list after the removal cannot come from a filter that
    // matches nothing. The supply and the group of the profile add to the relays' sixteen.
    ASSERT_EQ(retained_of_bench().size(), 16u + 1u + 1u + 1u);
    // The bridge is stopped first, so nothing is left running that could publish the configs
    // again.
    bridge_->Signal(SIGTERM);
    ASSERT_EQ(bridge_->WaitForExit(seconds(10)), 0) << Log();

    // No driver it could bind: the removal must not need the port.
    const std::unique_ptr<ChildProcess> removal = BridgeProcess(
        "removal.log", broker.Url(), {"--remove-discovery"}, {{"LPTIO_DRIVER", "none-such"}});
    ASSERT_EQ(removal->WaitForExit(seconds(20)), 0) << Log("removal.log");
    EXPECT_EQ(retained_of_bench(), std::vector<std::string>{}) << Log("removal.log");
    TestClient late(broker.Port());
    late.Subscribe(other_board);
    late.Subscribe(kAvailability);
    EXPECT_EQ(late.Last(other_board), "{}") << "another board's config was removed";
    // The stopped bridge left "offline" retained, and the removal connects to the same broker
    // without changing that.
    EXPECT_EQ(late.Last(kAvailability), "offline") << "the removal spoke for the bridge";
}

TEST_F(BridgeIntegration, RemoveDiscoveryWithoutABrokerExitsOneWithTheReason) {
    TestBroker broker(folder_);  // never started: nobody listens on its port
    const std::unique_ptr<ChildProcess> removal = BridgeProcess(
        "removal.log", broker.Url(), {"--remove-discovery"}, {{"LPTIO_DRIVER", "none-such"}});
    // The bridge itself keeps trying when the broker is away, but the removal gives up after 10 s,
    // well within this wait. The status is 1 and not 78, as the settings are not at fault.
    ASSERT_EQ(removal->WaitForExit(seconds(30)), 1) << Log("removal.log");
    EXPECT_NE(Log("removal.log")
                  .find("the discovery configs of board bench were not removed: no connection to "
                        "the broker within 10 s"),
              std::string::npos)
        << Log("removal.log");
}

// Runs the bridge against a broker that asks for a login and knows one user, alice. The tests use
// broker_ in place of a broker of their own.
class LoginIntegration : public BridgeIntegration {
protected:
    void SetUp() override {
        // The base goes first because it creates folder_, where the password and access files are
        // written.
        BridgeIntegration::SetUp();
        // With -c the password file is created anew, and -b takes the password from the command
        // line, so nothing prompts.
        ASSERT_EQ(std::system(("/usr/bin/mosquitto_passwd -b -c " + folder_ +
                               "/passwd alice right-password 2>/dev/null")
                                  .c_str()),
                  0);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the broker reads it.
        std::ofstream(folder_ + "/acl") << "user alice\ntopic readwrite tarnwick/#\n"
                                        << "topic readwrite homeassistant/#\n"
                                        << "topic readwrite tarnwick-test/#\n";
        broker_ = std::make_unique<TestBroker>(
            folder_, "password_file " + folder_ + "/passwd\nacl_file " + folder_ + "/acl\n");
        broker_->Start();
    }

    // Destroyed with the fixture object, after TearDown has ended the bridge, so the broker is
    // still there while the bridge goes.
    std::unique_ptr<TestBroker> broker_;
};

TEST_F(LoginIntegration, WrongPasswordIsAConfigurationErrorWithTheMessage) {
    std::ofstream(folder_ + "/pw") << "wrong-password\n";
    StartBridge(broker_->Url(), {"--username", "alice", "--password-file", folder_ + "/pw"});
    EXPECT_EQ(bridge_->WaitForExit(seconds(10)), 78) << Log();
    EXPECT_NE(Log().find("refused the connection"), std::string::npos) << Log();
    // Only the password's text is searched for; the file's name, pw, may appear in the log.
    EXPECT_EQ(Log().find("wrong-password"), std::string::npos) << "the password was logged";
}

TEST_F(LoginIntegration, RightPasswordFromFileOrEnvironmentWorks) {
    // The watcher needs a login too. The fields are the CA file, the user and the password, and an
    // empty CA file means a plain connection.
    auto watcher = Watcher(broker_->Port(), {"", "alice", "right-password"});
    // The file ends with a newline and the login still works, so the newline is not taken as part
    // of the password.
    std::ofstream(folder_ + "/pw") << "right-password\n";
    StartBridge(broker_->Url(), {"--username", "alice", "--password-file", folder_ + "/pw"});
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();
    watcher->Publish(kBase + "/relay/2/set", "ON");
    EXPECT_TRUE(WaitForDataWrites({0x02})) << Log();
    bridge_->Signal(SIGTERM);
    ASSERT_EQ(bridge_->WaitForExit(seconds(10)), 0) << Log();
    // Without this wait the next one could be met by the first bridge's "online", before the
    // second had logged in.
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "offline"));

    // No password file this time: the environment variable is the only source of the password.
    StartBridge(broker_->Url(), {"--username", "alice"},
                {{"TARNWICK_MQTT_PASSWORD", "right-password"}});
    EXPECT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();
    EXPECT_EQ(Log().find("right-password"), std::string::npos) << "the password was logged";
}

TEST_F(LoginIntegration, ALoginRefusedOnAReconnectRestoresThePulseAndIsAConfigurationError) {
    std::ofstream(folder_ + "/pw") << "right-password\n";
    // LPTIO_SIM_FILE names a file in which the simulated board keeps its registers, so the state
    // of the port can be read after the process has ended.
    StartBridge(broker_->Url(), {"--username", "alice", "--password-file", folder_ + "/pw"},
                {{"LPTIO_SIM_FILE", folder_ + "/board"}});
    {
        auto watcher = Watcher(broker_->Port(), {"", "alice", "right-password"});
        ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();
        watcher->Publish(kBase + "/relay/8/pulse", "3600000");
        ASSERT_TRUE(WaitForDataWrites({0x80})) << Log();
    }
    // The broker comes back with another password for alice.
    broker_->Kill();
    // The file is written anew while the broker is down and read at its next start. The bridge
    // still has the old password and is refused on its reconnect.
    ASSERT_EQ(std::system(("/usr/bin/mosquitto_passwd -b -c " + folder_ +
                           "/passwd alice new-password 2>/dev/null")
                              .c_str()),
              0);
    broker_->Start();
    ASSERT_EQ(bridge_->WaitForExit(seconds(20)), 78) << Log();
    // The pulse would have run for an hour, so the 0x00 shows that relay 8 was put back on the way
    // out.
    EXPECT_EQ(DataWrites(), (std::vector<int>{0x80, 0x00}));
    // The trace shows what was written; this shows what the board was left with.
    EXPECT_NE(mqtttest::ReadFile(folder_ + "/board").find("port $378 data 0x00"), std::string::npos)
        << mqtttest::ReadFile(folder_ + "/board");
    EXPECT_NE(Log().find("end of the pulse on relay 8: latched 0x00"), std::string::npos) << Log();
    EXPECT_NE(Log().find("refused the connection: Not authorized"), std::string::npos) << Log();
}

// Runs a broker that speaks TLS with certificates made anew for each test, so no key is kept with
// the sources.
class TlsIntegration : public BridgeIntegration {
protected:
    void SetUp() override {
        BridgeIntegration::SetUp();
        const std::string script =
            "cd " + folder_ +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2"
            " -subj /CN=tarnwick-test-ca"
            " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr"
            " -subj /CN=127.0.0.1"
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.cnf"
            " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
            " -out server.crt -days 2 -extfile san.cnf"
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.crt"
            " -days 2 -subj /CN=some-other-ca";
        // The && chain stops at the first command that fails. The parentheses put the output of
        // the whole chain into the log, which is opened before the cd and so lies in the directory
        // the tests run from.
        ASSERT_EQ(std::system(("(" + script + ") >openssl.log 2>&1").c_str()), 0);
        broker_ = std::make_unique<TestBroker>(folder_, "cafile " + folder_ + "/ca.crt\ncertfile " +
                                                            folder_ + "/server.crt\nkeyfile " +
                                                            folder_ + "/server.key\n");
        broker_->Start();
    }

    // Gives the mqtts scheme and the same address as in the certificate; with another host name
    // the check of the name would fail.
    std::string TlsUrl() const { return "mqtts://127.0.0.1:" + std::to_string(broker_->Port()); }

    std::unique_ptr<TestBroker> broker_;
};

TEST_F(TlsIntegration, TheRightCaConnects) {
    // The watcher must trust the CA as well, as the broker's port takes only TLS.
    auto watcher = Watcher(broker_->Port(), {folder_ + "/ca.crt", "", ""});
    StartBridge(TlsUrl(), {"--cafile", folder_ + "/ca.crt"});
    EXPECT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();
}

TEST_F(TlsIntegration, AWrongCaIsAConfigurationError) {
    // other.crt is a well-formed certificate that did not sign the server's, so the failure is one
    // of trust and not of reading the file. The bridge must exit and not retry as it does for a
    // broker that is away.
    StartBridge(TlsUrl(), {"--cafile", folder_ + "/other.crt"});
    EXPECT_EQ(bridge_->WaitForExit(seconds(10)), 78) << Log();
    // The reason is OpenSSL's verification result for the chain it was shown.
    EXPECT_NE(Log().find("the broker's certificate did not verify (self-signed certificate in "
                         "certificate chain)"),
              std::string::npos)
        << Log();
}

}  // namespace
