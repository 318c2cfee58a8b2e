#pragma once

// The bridge on a real command entry and executor over a recorded board,
// with what it publishes recorded; the loop is turned by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "recording_port.h"
#include "tarnwickd/mqtt/relay_bridge.h"
#include "tarnwickd/start_state.h"

namespace bridgetest {

using testsupport::PortCall;
using Clock = relayops::CommandExecutor::Clock;
using std::chrono::milliseconds;

inline constexpr std::uint32_t kData = 0x378;
inline constexpr std::uint32_t kControl = 0x37A;

struct Published {
    std::string topic;
    std::string payload;
    bool retained;
    std::size_t port_calls_before;  // how far the port had got when it was sent
    Clock::time_point at;
};

// Records what the bridge publishes, and when relative to the port accesses.
class RecordingPublisher : public tarnwickd::Publisher {
public:
    explicit RecordingPublisher(const testsupport::RecordingPort& port) : port_(port) {}

    void Publish(const std::string& topic, const std::string& payload, bool retained) override {
        published.push_back({topic, payload, retained, port_.calls().size(), Clock::now()});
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

    // The payloads on `topic`, in order.
    std::vector<std::string> PayloadsOn(const std::string& topic) const {
        std::vector<std::string> payloads;
        for (const Published& message : On(topic)) {
            payloads.push_back(message.payload);
        }
        return payloads;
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

    tarnwickd::RelayBridge& Bridge(bool discovery = true) {
        tarnwickd::BridgeSettings settings{"b", discovery, TARNWICK_VERSION};
        settings.online = "Online";
        settings.offline = "Offline";
        // Due at the next turn of the loop: every announcement handled
        // before it is one burst.
        settings.republish_wait = milliseconds(0);
        bridge_.reset();
        entry_.reset();
        executor_.emplace(port_, 888, relayops::CommandExecutor::Strobe::kByCaller, profile_);
        entry_.emplace(loop_, log_);
        entry_->Attach(*executor_);
        bridge_.emplace(loop_, *entry_, settings, profile_, topics_, publisher_, log_);
        return *bridge_;
    }

    // The bridge on a board started as the service starts it.
    void Started(const tarnwickd::StartState& start = {}, bool discovery = true) {
        Bridge(discovery);
        tarnwickd::ApplyStartState(*executor_, start, profile_, std::nullopt, log_);
    }

    // The bytes written to the data register, in order.
    std::vector<std::uint32_t> DataWrites() const {
        std::vector<std::uint32_t> bytes;
        for (const PortCall& call : port_.calls()) {
            if (call.kind == PortCall::Kind::Write && call.register_address == kData) {
                bytes.push_back(call.value);
            }
        }
        return bytes;
    }

    // Hands the bridge one message and turns the loop until what it asked
    // for is latched.
    void Send(const std::string& topic_tail, const std::string& payload) {
        bridge_->HandleMessage("tarnwick/b/" + topic_tail, payload);
        for (int turn = 0;
             turn < 100 && (executor_->LatchPending() || entry_->WaitingAt("mqtt") > 0); ++turn) {
            loop_.RunOnce(std::chrono::seconds(1));
        }
        ASSERT_FALSE(executor_->LatchPending());
    }

    // Turns the loop until `done`, at most 200 turns of at most 50 ms.
    template <class Done>
    bool TurnUntil(const Done& done) {
        for (int turn = 0; turn < 200 && !done(); ++turn) {
            loop_.RunOnce(milliseconds(50));
        }
        return done();
    }

    std::vector<std::string> Topics() const {
        std::vector<std::string> topics;
        for (const Published& message : publisher_.published) {
            topics.push_back(message.topic);
        }
        return topics;
    }

    static relayops::BoardProfile Profile() {
        relayops::BoardProfile profile;
        profile.names[2] = "Bench PSU";
        profile.pulse_durations[1] = milliseconds(250);
        return profile;
    }

    testsupport::RecordingPort port_;
    relayops::BoardProfile profile_ = Profile();
    tarnwickd::Topics topics_{"b", "tarnwick/b", "homeassistant", "homeassistant/status"};
    RecordingPublisher publisher_{port_};
    std::ostringstream log_text_;
    tarnwickd::ServiceLog log_{log_text_, false};
    tarnwickd::EventLoop loop_;
    std::optional<relayops::CommandExecutor> executor_;
    std::optional<tarnwickd::CommandEntry> entry_;
    std::optional<tarnwickd::RelayBridge> bridge_;
};

}  // namespace bridgetest
