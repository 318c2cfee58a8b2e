#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // The device's link to the web panel (PanelUrl); empty: none.
    std::string configuration_url{};
    // How long Home Assistant's `online` announcements are gathered into one
    // republish: a burst of them costs one.
    std::chrono::milliseconds republish_wait{std::chrono::seconds(1)};
};

// The board's topics on one side, the command entry on the other: turns
// each message into the one command and hands it to the entry, and
// publishes the state after every latch, whichever door caused it: the
// byte state, the state of each relay that changed and of each group whose
// state that changed. The bytes are the loads' (on is on), as the entry
// keeps them; the bridge never reads the board. The entry logs the
// commands; the bridge logs only the messages that are none and the
// commands a rule refused, through the log's limiter, so that a flood of
// them cannot flood the log.
class RelayBridge : public relayops::LatchListener {
public:
    // Commands from the broker that may wait for their turn at once; one
    // more is dropped with a log line (the broker has acknowledged it).
    static constexpr std::size_t kMostWaitingCommands = 10'000;

    // Everything passed in must outlive the bridge; it listens to the
    // entry's latches from here on. `profile` is read at each use, so that
    // names, pulse lengths and groups changed in place are published as
    // they are.
    RelayBridge(EventLoop& loop, CommandEntry& entry, const BridgeSettings& settings,
                const relayops::BoardProfile& profile, const Topics& topics, Publisher& publisher,
                ServiceLog& log);

    // Publishes the discovery configs (when on), every state and `online`
    // (in the settings' words):
    // what the broker must hold after each connect.
    void PublishEverything();

    // Publishes the discovery configs (when on) with the profile as it is
    // now: each relay's switch and pulse button, hidden at first as
    // RelayEnabledByDefault says, the byte's sensor, a power cycle button
    // for each supply and an empty one (none) for every other relay, a
    // switch for each group, and an empty config for each group published
    // before that the profile no longer has.
    void PublishDiscovery();

    // The profile changed in place: the discovery configs, and the states
    // of its groups, which may be new.
    void ProfileChanged();

    // Acts on one message that arrived on `topic`; a message that is no
    // command is logged with the reason and changes nothing. Home
    // Assistant's `online` republishes the discovery configs and the states
    // once the republish wait is over.
    void HandleMessage(std::string_view topic, std::string_view payload);

    // Commands the entry refused (the service is stopping) or that found the
    // queue full, for the stop line.
    std::uint64_t Refused() const { return refused_; }
    // Commands a rule of the board refused (a lock, a hold, an interlock).
    std::uint64_t BrokeRules() const { return broke_rules_; }

    void Latched(const relayops::Latch& latch) override;

private:
    // A group as it is served: its topic id and relays.
    struct ServedGroup {
        std::string id;
        const relayops::RelayGroup* group;
    };

    void Submit(const relayops::Command& command);
    void Answered(const relayops::Command& command, const Submission& submission);
    void PublishRelayStates(std::uint8_t relays);
    void PublishRelayState(int relay, std::uint8_t byte);
    // The state of each group that has a relay in `named`, or whose state
    // differs between the bytes `before` and `after`.
    void PublishGroupStates(std::uint8_t named, std::uint8_t before, std::uint8_t after);
    void PublishGroupState(const std::string& id, std::uint8_t relays, std::uint8_t byte);
    // The profile's groups whose names make an id.
    std::vector<ServedGroup> Groups() const;
    // Empties the retained config and state of each group served before
    // that the profile no longer has.
    void ForgetGoneGroups(const std::vector<ServedGroup>& groups);
    void RepublishForHomeAssistant(std::uint64_t announcements);

    CommandEntry& entry_;
    BridgeSettings settings_;
    const relayops::BoardProfile& profile_;
    const Topics& topics_;
    Publisher& publisher_;
    ServiceLog& log_;
    MergedCall republish_;
    std::uint64_t refused_ = 0;
    std::uint64_t broke_rules_ = 0;
    // The ids of the groups whose config or state went out.
    std::vector<std::string> served_groups_;
};

}  // namespace tarnwickd
