/*
 * Joins the broker link and the relay bridge into one door of the service, and runs the one-off
 * removal of discovery configs with a loop and link of its own. Start configures the link, builds
 * the bridge and leaves the connecting to a deferred call on the loop. From then on messages go
 * from the link to the bridge, which publishes back through the link. Flush closes the link, and
 * the stop line is written once, by whichever of Flush, the link's callback and the destructor
 * gets there first.
 */
#include "tarnwickd/mqtt/mqtt_door.h"

#include <chrono>
#include <utility>

#include "relayops/board_profile_file.h"
#include "tarnwickd/mqtt/discovery_removal.h"
#include "tarnwickd/mqtt/panel_url.h"
#include "tarnwickd/mqtt/tls_watch.h"

namespace tarnwickd {

namespace {

// How long the removal waits for the broker: long enough for a few tries of
// the backoff, short enough for a script that has to go on; and then for the
// broker's acknowledgements.
constexpr std::chrono::seconds kRemovalConnectLimit{10};
// The two limits run one after the other, so the waits add up to 13 s at most.
constexpr std::chrono::seconds kRemovalAcknowledgeLimit{3};

std::string RefusedByRules(std::uint64_t count) {
    return std::to_string(count) + " command" + (count == 1 ? "" : "s") +
           " refused by the board's rules";
}

}  // namespace

// An MQTT broker drops the older client when a second one connects with the same id, hence the
// suffix: for a board `lab` the service is `tarnwickd-lab` and the removal
// `tarnwickd-lab-remove-discovery`.
LinkSettings LinkSettingsFor(const ServiceOptions& options) {
    return {.broker = *options.broker,
            .client_id = "tarnwickd-" + options.board +
                         (options.remove_discovery ? "-remove-discovery" : ""),
            .board = options.board,
            .username = options.username,
            .password = options.password,
            .cafile = options.cafile,
            .certfile = options.certfile,
            .keyfile = options.keyfile,
            .offline = options.availability_offline,
            .serves = !options.remove_discovery};
}

std::optional<std::string> RemoveDiscoveryConfigs(const ServiceOptions& options, ServiceLog& log,
                                                  common::TerminationSignals& signals) {
    // Declared before the link, so that it is destroyed after it; the same goes for the loop and
    // the topics, which the link is given.
    const MosquittoLibrary library;
    EventLoop loop;
    ServiceOptions removing = options;
    // Set on a copy, so that LinkSettingsFor yields the removal's client id and a link that does
    // not serve, whatever the caller's options say.
    removing.remove_discovery = true;
    const Topics topics(options.board, options.base_topic, options.discovery_prefix,
                        options.birth_topic);
    BrokerLink link(loop, LinkSettingsFor(removing), topics, log);
    const std::string failed =
        "the discovery configs of board " + options.board + " were not removed: ";
    // The profile names the supplies' buttons and the groups' switches; the
    // relays' own configs go without it.
    relayops::BoardProfileResult loaded = relayops::LoadBoardProfileFromEnvironment();
    // A profile that fails to load does not stop the removal; it goes on with loaded.profile as it
    // is.
    if (!loaded.error.empty()) {
        log.Write(Priority::kWarning, loaded.error +
                                          "; only the configs of the relays' switches and pulse "
                                          "buttons are removed");
    }
    // Has to come before RemoveDiscovery, which expects a link that is configured but not started.
    if (auto error = link.Configure()) {
        return failed + *error;
    }
    if (auto error = RemoveDiscovery(loop, link, topics, signals, kRemovalConnectLimit,
                                     kRemovalAcknowledgeLimit, loaded.profile)) {
        return failed + *error;
    }
    // Counts the config topics that belong to this profile, whether or not the broker held a
    // config on each.
    log.Write(Priority::kNotice,
              "removed the " + std::to_string(topics.DiscoveryConfigs(loaded.profile).size()) +
                  " discovery configs of board " + options.board);
    return std::nullopt;
}

// Members are built in the order the header declares them: library_ before link_, and topics_ too,
// because link_ is given it. bridge_ stays empty until Start, which is why Reload, Status and
// LogStop test it.
MqttDoor::MqttDoor(EventLoop& loop, CommandEntry& entry, const ServiceOptions& options,
                   const relayops::BoardProfile& profile, std::string version, ServiceLog& log,
                   Fatal fatal)
    : loop_(loop),
      entry_(entry),
      options_(options),
      profile_(profile),
      version_(std::move(version)),
      log_(log),
      fatal_(std::move(fatal)),
      topics_(options.board, options.base_topic, options.discovery_prefix, options.birth_topic),
      link_(loop, LinkSettingsFor(options), topics_, log) {}

MqttDoor::~MqttDoor() {
    // Covers a close that began but was not reported. If the line is out already, LogStop does
    // nothing.
    if (flushing_) {
        LogStop();
    }
    // The deferred call captures `this`, so it must not stay in the loop after the door is gone.
    loop_.Remove(connect_);
}

std::optional<DoorError> MqttDoor::Check() const {
    if (!options_.broker->tls) {
        return std::nullopt;
    }
    // An empty string means the files loaded.
    if (std::string failure =
            TlsWatch::LoadFailure(options_.cafile, options_.certfile, options_.keyfile);
        !failure.empty()) {
        return DoorError{DoorError::Kind::kConfiguration, std::move(failure)};
    }
    return std::nullopt;
}

std::optional<DoorError> MqttDoor::Start() {
    if (auto error = Check()) {
        return error;
    }
    if (auto error = link_.Configure()) {
        return DoorError{DoorError::Kind::kConfiguration, std::move(*error)};
    }
    // Built before the connect is deferred, because the link's callbacks use bridge_ without
    // testing it. The panel URL is worked out here once and stays the same for the life of the
    // bridge.
    bridge_.emplace(loop_, entry_,
                    BridgeSettings{.board = options_.board,
                                   .discovery = options_.discovery,
                                   .version = version_,
                                   .online = options_.availability_online,
                                   .offline = options_.availability_offline,
                                   .configuration_url = PanelUrl(options_, MachineHostName())},
                    profile_, topics_, link_, log_);
    connect_ = loop_.AddDefer([this] {
        link_.Start({
            [this](std::string_view topic, std::string_view payload) {
                bridge_->HandleMessage(topic, payload);
            },
            [this] { bridge_->PublishEverything(); },
            [this](const std::string& reason) { fatal_(reason); },
            [this] { LogStop(); },
        });
    });
    // AddDefer above only hands over the function; this asks the loop to run it.
    loop_.Defer(connect_);
    return std::nullopt;
}

void MqttDoor::StopTaking() {
    // Nothing to do at the door: the entry refuses what still comes, and the
    // bridge counts it. The states of the pulses ended next still go out.
}

void MqttDoor::Flush() {
    if (flushing_) {
        return;
    }
    flushing_ = true;
    // Stopped before the first turn: it never connected.
    loop_.Remove(connect_);
    // A close may be complete on return, in which case the line is written here. Otherwise the
    // link's callback writes it, or the destructor if that never comes.
    link_.Close();
    if (link_.Closed()) {
        LogStop();
    }
}

bool MqttDoor::Flushed() const {
    // False until Flush has been called, whatever state the link is in.
    return flushing_ && link_.Closed();
}

// The fresh options are not read: the door keeps its own, and what a reload changes for it is the
// profile. The text returned tells what was done with the discovery configs, or when it will be.
std::optional<std::string> MqttDoor::Reload(const ServiceOptions&) {
    if (!bridge_) {
        return std::nullopt;
    }
    // Nothing may be published now: the link would drop the messages, yet the bridge would already
    // have struck the gone groups off its list and would not clear them later. The next connect
    // publishes everything anyway.
    if (!link_.Connected()) {
        if (!options_.discovery) {
            return std::nullopt;
        }
        return "MQTT discovery configs go out with the new names at the next connect";
    }
    // Groups may have come or gone: their states go out with or without
    // discovery.
    bridge_->ProfileChanged();
    if (!options_.discovery) {
        return std::nullopt;
    }
    return "MQTT discovery configs republished with the profile's names, pulse lengths, supplies "
           "and groups";
}

DoorHealth MqttDoor::Health() const {
    const bool connected = link_.Connected();
    // Whatever is neither connected nor closed is reported as connecting, here and in Status.
    return {"mqtt",
            connected        ? "connected"
            : link_.Closed() ? "disconnected"
                             : "connecting",
            connected, connected ? std::size_t{1} : std::size_t{0}};
}

std::string MqttDoor::Status() const {
    std::string status = link_.Connected() ? "mqtt: connected to " + link_.Address()
                         : link_.Closed()  ? "mqtt: disconnected"
                                           : "mqtt: connecting";
    // The count is left out while it is zero; with two it reads `mqtt: connecting; 2 commands
    // refused by the board's rules`.
    if (const std::uint64_t broke = bridge_ ? bridge_->BrokeRules() : 0; broke > 0) {
        status += "; " + RefusedByRules(broke);
    }
    return status;
}

void MqttDoor::LogStop() {
    // Several paths lead here during one stop; the first writes the line and the rest return.
    if (stop_logged_) {
        return;
    }
    stop_logged_ = true;
    std::string line = "mqtt: " + link_.CloseOutcome();
    // There is no bridge if the door is flushed before Start got that far; both counts are then
    // zero.
    const std::uint64_t refused = bridge_ ? bridge_->Refused() : 0;
    if (refused > 0) {
        line += "; " + std::to_string(refused) + " command" + (refused == 1 ? "" : "s") +
                " refused while stopping";
    }
    if (const std::uint64_t broke = bridge_ ? bridge_->BrokeRules() : 0; broke > 0) {
        line += "; " + RefusedByRules(broke);
    }
    log_.Write(Priority::kNotice, line);
}

}  // namespace tarnwickd
