// The board profile's rules through a real Mosquitto broker, as Home
// Assistant uses the entities the bridge announces.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "bridge_integration_fixture.h"

namespace {

using bridgetest::BridgeIntegration;
using bridgetest::kAvailability;
using bridgetest::kBase;
using mqtttest::Eventually;
using mqtttest::TestBroker;
using mqtttest::TestClient;
using std::chrono::seconds;

// The retained discovery config on `topic`, as Home Assistant reads it.
nlohmann::json RetainedConfig(int port, const std::string& topic) {
    // This client connects only now, so a config published earlier reaches it only if the broker
    // retained it.
    TestClient home_assistant(port);
    home_assistant.Subscribe(topic);
    const std::optional<std::string> text = home_assistant.Last(topic);
    // A topic with no message or an empty one gives a null value, since parsing an empty text
    // would throw.
    return text && !text->empty() ? nlohmann::json::parse(*text) : nlohmann::json();
}

TEST_F(BridgeIntegration, APressOfThePowerCycleButtonSwitchesOffWaitsAndSwitchesOn) {
    std::ofstream(folder_ + "/board.conf") << "relay.3 = Bench PSU\nsupply.3 = yes\n"
                                              "cycle.3 = 300ms\n";
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();
    watcher->Publish(kBase + "/relay/3/set", "ON");
    // Relay 3 is bit 2 of the data byte, 1 << 2 = 0x04, so the press starts from a relay that is
    // on.
    ASSERT_TRUE(WaitForDataWrites({0x04})) << Log();

    const nlohmann::json config =
        RetainedConfig(broker.Port(), "homeassistant/button/tarnwick_bench_3_cycle/config");
    ASSERT_TRUE(config.is_object()) << "not retained";
    EXPECT_EQ(config.at("device_class"), "restart");
    EXPECT_TRUE(RetainedConfig(broker.Port(), "homeassistant/button/tarnwick_bench_4_cycle/config")
                    .is_null())
        << "a relay that is no supply got a button";
    // Topic and payload come from the announced config, so the press also shows that the config
    // leads to a working button.
    TestClient home_assistant(broker.Port());
    home_assistant.Publish(config.at("command_topic"), config.at("payload_press"));
    // The first 0x04 is still the set command's; the cycle adds 0x00 and the second 0x04.
    ASSERT_TRUE(WaitForDataWrites({0x04, 0x00, 0x04})) << Log();
    // Each entry pairs a time in microseconds with a byte. Entries 1 and 2 bound the time off: 300
    // ms is 300'000, and the check allows 1'000 less.
    const auto writes = TimedDataWrites();
    // Give or take the microseconds between the command's time and its latch.
    EXPECT_GE(writes[2].first - writes[1].first, 299'000) << "off for less than cycle.3";
    EXPECT_TRUE(watcher->WaitForLast(kBase + "/relay/3/state", "ON")) << Log();
}

TEST_F(BridgeIntegration, AGroupSwitchesInOneLatchAndALockedRelaySpringsBack) {
    std::ofstream(folder_ + "/board.conf") << "group.dut = 1, 2\nlock.3 = feeds the freezer\n";
    TestBroker broker(folder_);
    broker.Start();
    StartBridge(broker.Url());
    auto watcher = Watcher(broker.Port());
    ASSERT_TRUE(watcher->WaitForLast(kAvailability, "online")) << Log();

    const nlohmann::json config =
        RetainedConfig(broker.Port(), "homeassistant/switch/tarnwick_bench_group_dut/config");
    ASSERT_TRUE(config.is_object()) << "not retained";
    watcher->Publish(config.at("command_topic"), "ON");
    // Relays 1 and 2 are bits 0 and 1, together 0x03; switching them one by one would list 0x01 or
    // 0x02 first.
    ASSERT_TRUE(WaitForDataWrites({0x03})) << Log();
    EXPECT_TRUE(watcher->WaitForLast(config.at("state_topic"), "ON")) << Log();

    const std::string state = kBase + "/relay/3/state";
    ASSERT_TRUE(watcher->WaitForLast(state, "OFF")) << Log();
    // The state is OFF before and after the refused command, so only a count that rises past this
    // one shows a new message.
    const std::size_t states = watcher->CountOn(state);
    watcher->Publish(kBase + "/relay/3/set", "ON");
    ASSERT_TRUE(Eventually([&] { return watcher->CountOn(state) > states; }, seconds(10)))
        << "no state for the switch to spring back to\n"
        << Log();
    EXPECT_EQ(watcher->Last(state), "OFF");
    // Only the group's write is there; relay 3 switched on as well would have added 0x07.
    EXPECT_EQ(DataWrites(), std::vector<int>{0x03});
    EXPECT_NE(Log().find("mqtt: refused on 3: relay 3 is locked: feeds the freezer"),
              std::string::npos)
        << Log();
}

}  // namespace
