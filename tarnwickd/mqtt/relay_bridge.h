#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "relayops/board_profile.h"
#include "relayops/command_executor.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/hex_byte.h"
#include "tarnwickd/log_limiter.h"
#include "tarnwickd/merged_call.h"
#include "tarnwickd/mqtt/publisher.h"
#include "tarnwickd/mqtt/topics.h"

namespace tarnwickd {

// What the bridge needs to know about the board it serves.
struct BridgeSettings {
    std::string board;
    bool discovery = true;
    std::array<std::string, 8> relay_names;  // empty: "Relay n"
    std::string version;                     // for the discovery configs
    std::string online = "online";           // the availability payloads
    std::string offline = "offline";
    relayops::PulseDurations pulse_durations = relayops::DefaultPulseDurations();  // of the buttons
    // How long Home Assistant's `online` announcements are gathered into one
    // republish: a burst of them costs one.
    std::chrono::milliseconds republish_wait{std::chrono::seconds(1)};
};

// The board's MQTT door: turns each message into the one command and hands
// it to the executor, and publishes the state after every latch the
// executor makes, whichever door caused it: the byte state and the state
// of each relay that changed. The line logged for each message goes
// through `repeated`, so that a flood of them cannot flood the log.
class RelayBridge : public relayops::LatchListener {
public:
    using Clock = relayops::CommandExecutor::Clock;

    // Everything passed in must outlive the bridge; it listens to the
    // executor's latches from here on. Makes no port access.
    RelayBridge(EventLoop& loop, relayops::CommandExecutor& executor,
                const BridgeSettings& settings, const Topics& topics, Publisher& publisher,
                std::ostream& log, LogLimiter& repeated);

    // Publishes the discovery configs (when on), every state and `online`
    // (in the settings' words):
    // what the broker must hold after each connect.
    void PublishEverything();

    // Acts on one message that arrived on `topic`; a message that is no
    // command is logged with the reason and changes nothing. `now` is when
    // a pulse starts. Home Assistant's `online` republishes the discovery
    // configs and the states once the republish wait is over.
    void HandleMessage(std::string_view topic, std::string_view payload, Clock::time_point now);

    void Latched(const relayops::Latch& latch) override;

private:
    void PublishRelayStates(std::uint8_t relays);
    void PublishRelayState(int relay, std::uint8_t byte);
    void PublishDiscovery();
    void RepublishForHomeAssistant(std::uint64_t announcements);

    relayops::CommandExecutor& executor_;
    BridgeSettings settings_;
    const Topics& topics_;
    Publisher& publisher_;
    std::ostream& log_;
    LogLimiter& repeated_;
    MergedCall republish_;
};

}  // namespace tarnwickd
