#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "relayops/board_profile.h"
#include "tarnwickd/command_entry.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/merged_call.h"
#include "tarnwickd/mqtt/publisher.h"
#include "tarnwickd/mqtt/topics.h"
#include "tarnwickd/service_log.h"

namespace tarnwickd {

// What the bridge needs to know about the board it serves, beyond its
// profile.
struct BridgeSettings {
    std::string board;
    bool discovery = true;
    std::string version;            // for the discovery configs
    std::string online = "online";  // the availability payloads
    std::string offline = "offline";
    // How long Home Assistant's `online` announcements are gathered into one
    // republish: a burst of them costs one.
    std::chrono::milliseconds republish_wait{std::chrono::seconds(1)};
};

// The board's topics on one side, the command entry on the other: turns
// each message into the one command and hands it to the entry, and
// publishes the state after every latch, whichever door caused it: the
// byte state and the state of each relay that changed. The entry logs the
// commands; the bridge logs only the messages that are none, through the
// log's limiter, so that a flood of them cannot flood the log.
class RelayBridge : public relayops::LatchListener {
public:
    // Commands from the broker that may wait for their turn at once; one
    // more is dropped with a log line (the broker has acknowledged it).
    static constexpr std::size_t kMostWaitingCommands = 10'000;

    // Everything passed in must outlive the bridge; it listens to the
    // entry's latches from here on. `profile` is read at each use, so that
    // names and pulse lengths changed in place are published as they are.
    RelayBridge(EventLoop& loop, CommandEntry& entry, const BridgeSettings& settings,
                const relayops::BoardProfile& profile, const Topics& topics, Publisher& publisher,
                ServiceLog& log);

    // Publishes the discovery configs (when on), every state and `online`
    // (in the settings' words):
    // what the broker must hold after each connect.
    void PublishEverything();

    // Publishes the discovery configs (when on) with the profile as it is now.
    void PublishDiscovery();

    // Acts on one message that arrived on `topic`; a message that is no
    // command is logged with the reason and changes nothing. Home
    // Assistant's `online` republishes the discovery configs and the states
    // once the republish wait is over.
    void HandleMessage(std::string_view topic, std::string_view payload);

    // Commands the entry refused (the service is stopping) or that found the
    // queue full, for the stop line.
    std::uint64_t Refused() const { return refused_; }

    void Latched(const relayops::Latch& latch) override;

private:
    void Submit(const relayops::Command& command);
    void PublishRelayStates(std::uint8_t relays);
    void PublishRelayState(int relay, std::uint8_t byte);
    void RepublishForHomeAssistant(std::uint64_t announcements);

    CommandEntry& entry_;
    BridgeSettings settings_;
    const relayops::BoardProfile& profile_;
    const Topics& topics_;
    Publisher& publisher_;
    ServiceLog& log_;
    MergedCall republish_;
    std::uint64_t refused_ = 0;
};

}  // namespace tarnwickd
