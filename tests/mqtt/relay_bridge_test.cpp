/*
 * Feeds MQTT messages to a relay bridge and checks the exact register accesses, published messages
 * and log text that result. The port and the publisher are recorders, so no hardware or broker is
 * involved. A test first calls Bridge() to build the object, then Start() to settle the relay
 * byte, and after that sends messages. The test passes the time in, so a pulse is restored when
 * EndPulsesDue or EndAllPulses is called, without sleeping. The last test checks the waits between
 * reconnects on their own.
 */
#include "mqtt/relay_bridge.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mqtt/reconnect_backoff.h"
#include "recording_port.h"

namespace {

using testsupport::PortCall;
using Clock = mqtt::RelayBridge::Clock;
using std::chrono::milliseconds;

// The data register is at the port's base address, 0x378, which the bridge settings below give as
// 888; the control register is two higher.
constexpr std::uint32_t kData = 0x378;
constexpr std::uint32_t kControl = 0x37A;

struct Published {
    std::string topic;
    std::string payload;
    bool retained;
    std::size_t port_calls_before;  // how far the port had got when it was sent
};

// Records what the bridge publishes, and when relative to the port accesses.
class RecordingPublisher : public mqtt::Publisher {
public:
    explicit RecordingPublisher(const testsupport::RecordingPort& port) : port_(port) {}

    void Publish(const std::string& topic, const std::string& payload, bool retained) override {
        // The call count is taken while the message is being published, so a message sent in the
        // middle of a latch has a smaller count than the finished sequence.
        published.push_back({topic, payload, retained, port_.calls().size()});
    }

    std::vector<Published> On(const std::string& topic) const {
        std::vector<Published> found;
        for (const Published& message : published) {
            if (message.topic == topic) {
                found.push_back(message);
            }
        }
        return found;
    }

    std::vector<Published> published;

private:
    const testsupport::RecordingPort& port_;
};

class RelayBridgeTest : public testing::Test {
protected:
    RelayBridgeTest() {
        port_.SetRegister(kData, 0x00);
        port_.SetRegister(kControl, 0x0C);
    }

    mqtt::RelayBridge& Bridge(bool discovery = true) {
        mqtt::BridgeSettings settings{"b", 888, discovery, {}, "1.0.0.0"};
        settings.relay_names[2] = "Bench PSU";
        // A second call destroys the earlier bridge and builds a new one over the same port,
        // publisher and log, whose records carry on.
        bridge_.emplace(port_, settings, topics_, publisher_, log_);
        return *bridge_;
    }

    // The bytes written to the data register, in order.
    std::vector<std::uint32_t> DataWrites() const {
        std::vector<std::uint32_t> bytes;
        for (const PortCall& call : port_.calls()) {
            if (call.kind == PortCall::Kind::Write && call.port == kData) {
                bytes.push_back(call.value);
            }
        }
        return bytes;
    }

    // Needs a bridge from Bridge() first, since the optional starts empty. Tests in which time
    // plays no part leave `now` at the clock's epoch.
    void Send(const std::string& topic_tail, const std::string& payload,
              Clock::time_point now = Clock::time_point{}) {
        bridge_->HandleMessage("tarnwick/b/" + topic_tail, payload, now);
    }

    // The port comes before the publisher that refers to it, and the bridge last, so the bridge is
    // destroyed while what it was given still exists.
    testsupport::RecordingPort port_;
    mqtt::Topics topics_{"b", "homeassistant"};
    RecordingPublisher publisher_{port_};
    std::ostringstream log_;
    std::optional<mqtt::RelayBridge> bridge_;
};

TEST_F(RelayBridgeTest, OnLatchesLikeTheWindowThenPublishesRetainedStates) {
    Bridge().Start({});
    Send("relay/3/set", "ON");
    using testsupport::Read;
    using testsupport::Wait;
    using testsupport::Write;
    // Relay 3 is bit 2, hence 0x04 on the data register. The control value 0xDF then drops to 0xDE
    // and returns, which takes bit 0 low and high again around the wait.
    const std::vector<PortCall> expected = {
        Read(kData, 0x00),                             // keep: read back
        Read(kControl, 0x0C),  Write(kControl, 0xDF),  // control initialised
        Write(kData, 0x04),    Read(kControl, 0xDF),   // the latch
        Write(kControl, 0xDE), Wait(50),
        Write(kControl, 0xDF),
    };
    EXPECT_EQ(port_.calls(), expected);
    const std::vector<Published> state = publisher_.On("tarnwick/b/relay/3/state");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].payload, "ON");
    EXPECT_TRUE(state[0].retained);
    // A count of 8 means that the whole sequence, including the final control write, came before
    // the message.
    EXPECT_EQ(state[0].port_calls_before, expected.size()) << "published before the latch ended";
    ASSERT_EQ(publisher_.On("tarnwick/b/relay/1/state").size(), 1u);
    EXPECT_EQ(publisher_.On("tarnwick/b/relay/1/state")[0].payload, "OFF");
    ASSERT_EQ(publisher_.On("tarnwick/b/state").size(), 1u);
    EXPECT_EQ(publisher_.On("tarnwick/b/state")[0].payload,
              R"({"byte": 4, "relays": [false, false, true, false, false, false, false, false]})");
    EXPECT_NE(log_.str().find("latched 0x04"), std::string::npos) << log_.str();
}

TEST_F(RelayBridgeTest, KeepStartsFromTheReadBackByteAndWritesNothing) {
    port_.SetRegister(kData, 0x05);
    Bridge().Start({});
    EXPECT_EQ(port_.calls(), std::vector<PortCall>{testsupport::Read(kData, 0x05)});
    Send("relay/1/set", "TOGGLE");
    Send("relay/8/set", "on");
    // 0x05 has relays 1 and 3 on. Toggling relay 1 gives 0x04, and switching on relay 8 adds 0x80
    // to make 0x84.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x04, 0x84}));
}

TEST_F(RelayBridgeTest, OffAndByteStartStatesLatchAtOnce) {
    port_.SetRegister(kData, 0x05);
    Bridge().Start({mqtt::StartState::Mode::kOff, 0});
    Bridge().Start({mqtt::StartState::Mode::kByte, 0xA5});
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x00, 0xA5}));
    EXPECT_EQ(bridge_->RelayByte(), 0xA5);
}

TEST_F(RelayBridgeTest, RejectedMessageIsLoggedOnceAndTouchesNothing) {
    Bridge().Start({});
    // Drops the read made by Start, so an empty list afterwards means the message caused no
    // access.
    port_.ClearCalls();
    Send("relay/9/set", "ON");
    EXPECT_TRUE(port_.calls().empty());
    EXPECT_TRUE(publisher_.published.empty());
    EXPECT_EQ(log_.str(),
              "start: the data register of $378 holds 0x00; relays kept as they are\n"
              "ignored tarnwick/b/relay/9/set: no relay '9' (relays are 1 to 8)\n");
}

TEST_F(RelayBridgeTest, PulseIsRestoredWhenItsTimeHasComeWhileOthersAreServed) {
    Bridge().Start({});
    const Clock::time_point start{std::chrono::seconds(100)};
    Send("relay/2/pulse", "500", start);
    EXPECT_EQ(bridge_->NextPulseEnd(), start + milliseconds(500));
    Send("relay/5/set", "ON", start + milliseconds(100));
    bridge_->EndPulsesDue(start + milliseconds(499));
    // Relay 5 joins the running pulse, 0x02 | 0x10 = 0x12, and one millisecond before the end
    // nothing is restored.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x02, 0x12}));
    bridge_->EndPulsesDue(start + milliseconds(500));
    // At exactly 500 ms the restore is due. It clears bit 1 alone, so 0x12 becomes 0x10 and relay
    // 5 stays on.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x02, 0x12, 0x10}));
    EXPECT_EQ(bridge_->NextPulseEnd(), std::nullopt);
    EXPECT_EQ(publisher_.On("tarnwick/b/relay/2/state").back().payload, "OFF");
}

TEST_F(RelayBridgeTest, PulseOfAnOnRelaySwitchesItOffAndBackOn) {
    port_.SetRegister(kData, 0x01);
    Bridge().Start({});
    Send("relay/1/pulse", "10");
    bridge_->EndAllPulses();
    // A pulse inverts the relay's present state: 0x01 goes to 0x00 and comes back at the end.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x00, 0x01}));
}

TEST_F(RelayBridgeTest, LaterCommandsOnThePulsedRelayDecideItsRestore) {
    Bridge().Start({});
    const Clock::time_point start{std::chrono::seconds(100)};

    // A set of the same relay wins over the pending restore.
    Send("relay/1/pulse", "500", start);
    Send("relay/1/set", "ON", start + milliseconds(10));
    EXPECT_EQ(bridge_->NextPulseEnd(), std::nullopt);

    // A second pulse restarts the wait and keeps the state to return to.
    Send("relay/2/pulse", "500", start);
    Send("relay/2/pulse", "500", start + milliseconds(400));
    bridge_->EndPulsesDue(start + milliseconds(600));
    // 600 ms is past the first pulse's end at 500 but before the restarted one's at 900, so relay
    // 2 is still on beside relay 1.
    EXPECT_EQ(bridge_->RelayByte(), 0x03);
    bridge_->EndPulsesDue(start + milliseconds(900));
    EXPECT_EQ(bridge_->RelayByte(), 0x01);

    // A whole byte cancels every restore.
    Send("relay/3/pulse", "500", start);
    Send("set", "$F0", start + milliseconds(10));
    EXPECT_EQ(bridge_->NextPulseEnd(), std::nullopt);
    // Setting relay 1 writes 0x01 again although the byte is unchanged, while the repeated pulse
    // of relay 2 adds no write. Relay 3's pulse makes 0x05 before the whole byte 0xF0 replaces it.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x01, 0x01, 0x03, 0x01, 0x05, 0xF0}));
}

TEST_F(RelayBridgeTest, PulsesEndingTogetherAreRestoredInOneLatch) {
    Bridge().Start({});
    const Clock::time_point start{std::chrono::seconds(100)};
    Send("relay/1/pulse", "100", start);
    Send("relay/4/pulse", "50", start);
    bridge_->EndPulsesDue(start + milliseconds(100));
    // Relay 4 was due at 50 ms and relay 1 at 100; the one call finds both due and writes once,
    // 0x09 to 0x00.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x01, 0x09, 0x00}));
}

TEST_F(RelayBridgeTest, PublishEverythingRetainsDiscoveryThenStatesThenOnline) {
    Bridge().Start({});
    bridge_->PublishEverything();
    // Eight discovery configs, nine states (one for each relay and one for the board) and the
    // availability message.
    ASSERT_EQ(publisher_.published.size(), 8u + 9u + 1u);
    for (int relay = 1; relay <= 8; ++relay) {
        const Published& config = publisher_.published[static_cast<std::size_t>(relay - 1)];
        EXPECT_EQ(config.topic, topics_.DiscoveryConfig(relay));
        EXPECT_TRUE(config.retained);
    }
    EXPECT_NE(publisher_.published[2].payload.find("\"Bench PSU\""), std::string::npos);
    EXPECT_NE(publisher_.published[0].payload.find("\"Relay 1\""), std::string::npos);
    const Published& last = publisher_.published.back();
    EXPECT_EQ(last.topic, "tarnwick/b/availability");
    EXPECT_EQ(last.payload, "online");
    EXPECT_TRUE(last.retained);
}

TEST_F(RelayBridgeTest, HomeAssistantOnlineRepublishesDiscoveryUnlessItIsOff) {
    Bridge().Start({});
    bridge_->HandleMessage("homeassistant/status", "online", {});
    EXPECT_EQ(publisher_.On(topics_.DiscoveryConfig(5)).size(), 1u);

    // The publisher outlives the bridge, so the first bridge's messages must go before the second
    // one is checked.
    publisher_.published.clear();
    Bridge(false).Start({});
    bridge_->PublishEverything();
    bridge_->HandleMessage("homeassistant/status", "online", {});
    EXPECT_TRUE(publisher_.On(topics_.DiscoveryConfig(5)).empty());
    EXPECT_EQ(publisher_.On("tarnwick/b/availability").size(), 1u);
}

TEST(ReconnectBackoff, DoublesFromOneSecondToThirtyAndStartsOverAfterAConnect) {
    mqtt::ReconnectBackoff backoff;
    std::vector<long> waits;
    for (int i = 0; i < 7; ++i) {
        waits.push_back(static_cast<long>(backoff.Next().count()));
    }
    // Doubling 16 would give 32, which the limit holds at 30.
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30}));
    backoff.Reset();
    EXPECT_EQ(backoff.Next(), std::chrono::seconds(1));
}

}  // namespace
