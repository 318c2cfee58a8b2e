// The bridge under the board profile's rules: power cycles, groups,
// refusals, interlocks and polarity, as Home Assistant sees them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "relay_bridge_fixture.h"

namespace {

using bridgetest::kData;
using bridgetest::Published;
using bridgetest::RelayBridgeTest;
using std::chrono::milliseconds;

using Payloads = std::vector<std::string>;

// The byte as JSON text, so a number 5 gives 5, while a string would keep its quotes and fail the
// comparison. A message without the key throws and fails the test.
std::string StateByte(const Published& message) {
    return nlohmann::json::parse(message.payload).at("byte").dump();
}

TEST_F(RelayBridgeTest, ACycleSwitchesOffWaitsTheProfilesLengthAndSwitchesOnAgain) {
    // The rules are indexed from 0, so this is relay 3. The register starts at 0x05 with relays 1
    // and 3 on; the cycle writes 0x01 and then 0x05, so relay 1 stays on throughout.
    profile_.rules[2].cycle = milliseconds(200);
    port_.SetRegister(kData, 0x05);
    Started();
    Send("relay/3/cycle", "PRESS");
    ASSERT_TRUE(TurnUntil([&] { return publisher_.On("tarnwick/b/relay/3/state").size() == 2; }))
        << log_text_.str();
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x01, 0x05}));
    EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/relay/3/state"), (Payloads{"OFF", "ON"}));
    const std::vector<Published> states = publisher_.On("tarnwick/b/relay/3/state");
    // The wait counts from the command's time, which comes a few
    // microseconds before its latch: the length, give or take those.
    EXPECT_GE(states[1].at - states[0].at, milliseconds(199)) << "the relay was off too briefly";
    // Relay 1 was not named and did not change: nothing for it.
    EXPECT_TRUE(publisher_.On("tarnwick/b/relay/1/state").empty());
}

TEST_F(RelayBridgeTest, AGroupSwitchIsOneLatchAndItsStateFollowsEveryRelayOfIt) {
    // The mask 0x06 is relays 2 and 3.
    profile_.groups = {{"dut", 0x06}};
    Started();
    Send("group/dut/set", "ON");
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x06}) << "not one latch";
    EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/relay/2/state"), Payloads{"ON"});
    EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/relay/3/state"), Payloads{"ON"});
    // One relay of it off is the group off; a relay outside it changes
    // nothing of it.
    Send("relay/3/set", "OFF");
    Send("relay/1/set", "ON");
    Send("relay/2/set", "OFF");
    // The group goes OFF when relay 3 does. Relay 1 is outside it, and relay 2 going off leaves it
    // OFF as before, so neither sends another message.
    EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/group/dut/state"), (Payloads{"ON", "OFF"}));
    EXPECT_TRUE(publisher_.On("tarnwick/b/group/dut/state").at(0).retained);
    // An empty set asks for the state.
    Send("group/dut/set", "");
    EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/group/dut/state"), (Payloads{"ON", "OFF", "OFF"}));
    // The data byte after each switch: both on, relay 3 off, relay 1 on, relay 2 off. The empty
    // payload wrote nothing.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x06, 0x02, 0x03, 0x01}));
}

TEST_F(RelayBridgeTest, ACommandALockRefusesRepublishesTheUnchangedStateAndIsCounted) {
    // Only relay 3 is locked, but a command that reaches it among others is refused whole: the
    // group holds relays 2 and 3, and 255 asks for all eight.
    profile_.rules[2].lock = "feeds the freezer";
    profile_.groups = {{"dut", 0x06}};
    Started();
    const std::pair<std::string, std::string> refused[] = {
        {"relay/3/set", "ON"},    {"group/dut/set", "ON"}, {"relay/3/cycle", "PRESS"},
        {"relay/3/pulse", "500"}, {"set", "255"},
    };
    for (const auto& [topic, payload] : refused) {
        // Cleared for each command, so that the messages checked below are the answer to this one
        // alone.
        publisher_.published.clear();
        Send(topic, payload);
        // The state is sent although nothing changed, so a switch that already shows the requested
        // state is put right again.
        EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/relay/3/state"), Payloads{"OFF"}) << topic;
        EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/group/dut/state"), Payloads{"OFF"}) << topic;
        ASSERT_EQ(publisher_.On("tarnwick/b/state").size(), 1u) << topic;
        EXPECT_EQ(StateByte(publisher_.On("tarnwick/b/state")[0]), "0") << topic;
    }
    EXPECT_TRUE(DataWrites().empty());
    EXPECT_EQ(bridge_->BrokeRules(), 5u);
    EXPECT_EQ(bridge_->Refused(), 0u) << "a rule's refusal is not the stop's";
    // One reason, one line: the rest are a count.
    log_.Flush();
    const std::string log = log_text_.str();
    EXPECT_NE(log.find("mqtt: refused on 3: relay 3 is locked: feeds the freezer; the unchanged "
                       "state republished\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("refused: relay 3 is locked: feeds the freezer: 4 more like it"),
              std::string::npos)
        << log;
    // The relay that is not locked still switches.
    Send("relay/2/set", "ON");
    // Relay 2 belongs to the refused group but can still be switched by itself.
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x02});
}

TEST_F(RelayBridgeTest, BothLatchesOfAnInterlockedSwitchArePublishedInTurn) {
    // Relays 1 and 2 must not be on together, with 100 ms between one going off and the other on.
    profile_.interlocks = {{"motor", 0x03, milliseconds(100)}};
    port_.SetRegister(kData, 0x01);
    Started();
    Send("relay/2/set", "ON");
    // The first latch changes only relay 1, so a message for relay 2 shows that the second latch
    // has happened.
    ASSERT_TRUE(TurnUntil([&] { return !publisher_.On("tarnwick/b/relay/2/state").empty(); }))
        << log_text_.str();
    // The data goes from 0x01 through 0x00 to 0x02, and never to 0x03.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x00, 0x02}));
    // For each latch the changed relay comes first and the byte of the whole board after it.
    EXPECT_EQ(Topics(), (std::vector<std::string>{"tarnwick/b/relay/1/state", "tarnwick/b/state",
                                                  "tarnwick/b/relay/2/state", "tarnwick/b/state"}));
    EXPECT_EQ(publisher_.published[0].payload, "OFF");
    EXPECT_EQ(StateByte(publisher_.published[1]), "0");
    EXPECT_EQ(publisher_.published[2].payload, "ON");
    EXPECT_EQ(StateByte(publisher_.published[3]), "2");
    // The gap, between the first message of each latch, give or take the
    // microseconds between a command's time and its latch.
    EXPECT_GE(publisher_.published[2].at - publisher_.published[0].at, milliseconds(99));
}

TEST_F(RelayBridgeTest, AnInvertedRelayIsPublishedAsItsLoadNotItsDataBit) {
    profile_.rules[0].inverted = true;
    // Data bit 0 clear: the load of relay 1 is on.
    Started();
    bridge_->PublishEverything();
    EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/relay/1/state"), Payloads{"ON"});
    Send("relay/1/set", "OFF");
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x01});
    EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/relay/1/state"), (Payloads{"ON", "OFF"}));
    // The published byte counts loads too: it is 0 while the data register holds 0x01.
    EXPECT_EQ(StateByte(publisher_.On("tarnwick/b/state").back()), "0");
}

TEST_F(RelayBridgeTest, SuppliesGetAPowerCycleButtonAndGroupsASwitchUntilTheProfileDropsThem) {
    // Relay 3, which the fixture's profile names "Bench PSU"; the button's name is built from
    // that.
    profile_.rules[2].supply = true;
    profile_.groups = {{"dut", 0x06}, {"Bench rig", 0x01}};
    Started();
    bridge_->PublishEverything();
    // Reads the newest message on a topic as JSON. It is for topics with a config on them: the
    // empty payload that removes one does not parse.
    const auto config = [&](const std::string& topic) {
        return nlohmann::json::parse(publisher_.On(topic).back().payload);
    };
    EXPECT_EQ(config(topics_.CycleButtonConfig(3))["name"], "Bench PSU power cycle");
    EXPECT_EQ(config(topics_.CycleButtonConfig(3))["device_class"], "restart");
    // An empty retained message makes the broker drop the config it has stored and Home Assistant
    // remove the entity. It is sent even for a relay that had no button in this run.
    EXPECT_EQ(publisher_.On(topics_.CycleButtonConfig(4)).back().payload, "")
        << "no supply, no button";
    EXPECT_TRUE(publisher_.On(topics_.CycleButtonConfig(4)).back().retained);
    EXPECT_EQ(config(topics_.GroupSwitchConfig("dut"))["name"], "dut");
    // In topics the name is in lower case and the space becomes _20, its code in hex.
    EXPECT_EQ(config(topics_.GroupSwitchConfig("bench_20rig"))["command_topic"],
              "tarnwick/b/group/bench_20rig/set");
    EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/group/dut/state"), Payloads{"OFF"});

    // What Home Assistant does with the group's switch.
    bridge_->HandleMessage(
        config(topics_.GroupSwitchConfig("bench_20rig"))["command_topic"].get<std::string>(), "ON");
    // HandleMessage was given the full topic from the config, which proves that the advertised
    // topic is the one the bridge obeys. Send would have put its own prefix in front.
    ASSERT_TRUE(TurnUntil([&] { return !executor_->LatchPending(); }));
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x01});

    profile_.rules[2].supply = false;
    profile_.groups = {{"dut", 0x06}};
    // From here only what the changed profile causes is recorded, so each list below must hold
    // exactly one message.
    publisher_.published.clear();
    bridge_->ProfileChanged();
    EXPECT_EQ(publisher_.PayloadsOn(topics_.CycleButtonConfig(3)), Payloads{""});
    EXPECT_EQ(publisher_.PayloadsOn(topics_.GroupSwitchConfig("bench_20rig")), Payloads{""});
    // The dropped group's state is cleared along with its config; otherwise the broker would keep
    // handing out the last one.
    EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/group/bench_20rig/state"), Payloads{""});
    EXPECT_TRUE(publisher_.On("tarnwick/b/group/bench_20rig/state").at(0).retained);
    EXPECT_EQ(publisher_.On(topics_.GroupSwitchConfig("dut")).size(), 1u);
    EXPECT_EQ(publisher_.PayloadsOn("tarnwick/b/group/dut/state"), Payloads{"OFF"});
    // Gone once is gone: the next publish does not clear it again.
    publisher_.published.clear();
    // The profile is the same as at the last call, so there is nothing left to clear.
    bridge_->ProfileChanged();
    EXPECT_TRUE(publisher_.On(topics_.GroupSwitchConfig("bench_20rig")).empty());
}

TEST_F(RelayBridgeTest, AGroupWhoseNameIsTooLongForATopicIsLeftOutWithALogLine) {
    // One name too long and one that fits: the first must not keep the second from being
    // published.
    profile_.groups = {{std::string(100, 'x'), 0x01}, {"dut", 0x02}};
    Started();
    bridge_->PublishEverything();
    EXPECT_EQ(publisher_.On(topics_.GroupSwitchConfig("dut")).size(), 1u);
    // All topics are searched, not just the config's, so neither a state nor a shortened form of
    // the name may appear.
    for (const Published& message : publisher_.published) {
        EXPECT_EQ(message.topic.find("xxxx"), std::string::npos) << message.topic;
    }
    EXPECT_NE(log_text_.str().find("its name is too long for a topic"), std::string::npos)
        << log_text_.str();
}

}  // namespace
