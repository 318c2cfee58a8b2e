/*
 * Translates between the broker's messages and the board's command entry. An incoming message is
 * read and then submitted as a command, answered with a state, or logged as ignored; when relays
 * change, the entry calls back and the changed states go out as retained messages. Published
 * states are taken from the entry's current relay byte, so the bridge holds no copy of its own. It
 * does remember which groups it has served, so that a profile change can clear the topics of those
 * that are gone.
 */
#include "tarnwickd/mqtt/relay_bridge.h"

#include <algorithm>
#include <variant>

#include "common/overloaded.h"
#include "relayops/command_grammar.h"
#include "relayops/relay_status.h"
#include "tarnwickd/mqtt/discovery.h"
#include "tarnwickd/mqtt/incoming_message.h"

namespace tarnwickd {

namespace {

// One bit for each of the eight relays.
constexpr std::uint8_t kEveryRelay = 0xFF;

// The relays whose state a command would have changed: what a refusal
// republishes.
std::uint8_t NamedRelays(const relayops::Command& command) {
    // Chosen at compile time by the fields a command has: a mask is used as it is, a single relay
    // number is turned into a mask, and a command with neither counts as naming all relays. A new
    // command type with its relays under another field name would land in the last case.
    return std::visit(
        [](const auto& alternative) -> std::uint8_t {
            if constexpr (requires { alternative.relays; }) {
                return alternative.relays;
            } else if constexpr (requires { alternative.relay; }) {
                return relayops::RelayMask(alternative.relay);
            } else {
                return kEveryRelay;
            }
        },
        command);
}

// A group is on only when each of its relays is: for relays 0b0110 a byte of 0b0100 means off and
// 0b0111 means on.
bool GroupIsOn(std::uint8_t relays, std::uint8_t byte) {
    return (byte & relays) == relays;
}

std::string RelayName(const relayops::BoardProfile& profile, int relay) {
    // Relays count from 1, the profile's arrays from 0.
    const std::string& configured = profile.names[static_cast<std::size_t>(relay - 1)];
    return configured.empty() ? "Relay " + std::to_string(relay) : configured;
}

}  // namespace

RelayBridge::RelayBridge(EventLoop& loop, CommandEntry& entry, const BridgeSettings& settings,
                         const relayops::BoardProfile& profile, const Topics& topics,
                         Publisher& publisher, ServiceLog& log)
    : entry_(entry),
      settings_(settings),
      profile_(profile),
      topics_(topics),
      publisher_(publisher),
      log_(log),
      republish_(loop, settings.republish_wait, [this](std::uint64_t announcements) {
          RepublishForHomeAssistant(announcements);
      }) {
    // Comes last, when the members are built, since the entry may call this object from here on.
    entry_.AddListener(*this);
}

// Availability goes last, so that the configs and states are sent before the board is announced as
// online. With every relay named, the two zeros for the group states have no effect.
void RelayBridge::PublishEverything() {
    PublishDiscovery();
    PublishRelayStates(kEveryRelay);
    PublishGroupStates(kEveryRelay, 0, 0);
    publisher_.Publish(topics_.Availability(), settings_.online, true);
}

// A new profile moves no relay, so the relay states are left alone. The groups may be new or
// differently made up, so each one's state is sent after the topics of gone groups were cleared.
void RelayBridge::ProfileChanged() {
    PublishDiscovery();
    PublishGroupStates(kEveryRelay, 0, 0);
}

void RelayBridge::HandleMessage(std::string_view topic, std::string_view payload) {
    const IncomingMessage message = ReadIncomingMessage(topics_, profile_, topic, payload);
    // A new alternative in IncomingMessage needs a handler here, or this does not compile.
    std::visit(
        common::Overloaded{
            [&](const relayops::Command& command) { Submit(command); },
            [&](const StateQuery& query) { PublishRelayState(query.relay, entry_.RelayByte()); },
            [&](const GroupStateQuery& query) {
                PublishGroupState(query.id, query.relays, entry_.RelayByte());
            },
            [&](const HomeAssistantOnline&) {
                if (settings_.discovery) {
                    // Requests are gathered: several announcements close together lead to one
                    // republishing, which is told their number.
                    republish_.Request();
                }
            },
            [](const NothingToDo&) {},
            [&](const RejectedMessage& rejected) {
                // One cause whatever the topic: a flood on made-up
                // topics is one line.
                log_.Limited(Priority::kWarning, "ignored: " + rejected.reason,
                             "ignored " + Printable(topic) + ": " + rejected.reason);
            },
        },
        message);
}

void RelayBridge::Submit(const relayops::Command& command) {
    const Origin origin{"mqtt", "the broker"};
    // Counts only what waits from this door. At the limit the command is dropped here and never
    // reaches the entry.
    if (entry_.WaitingAt(origin.door) >= kMostWaitingCommands) {
        // The broker has acknowledged it: its loss is said, once per flood.
        ++refused_;
        log_.Limited(Priority::kWarning, "dropped commands: too many wait",
                     "dropped " + relayops::CommandWords(command) + ": " +
                         std::to_string(kMostWaitingCommands) + " commands wait already");
        return;
    }
    // The entry logs it, and its refusal while stopping.
    const CommandEntry::Submitted submitted = entry_.Submit(
        command, origin,
        [this, command](const Submission& submission) { Answered(command, submission); });
    if (const auto* answered = std::get_if<Submission>(&submitted)) {
        Answered(command, *answered);
    }
}

void RelayBridge::Answered(const relayops::Command& command, const Submission& submission) {
    // An accepted command needs nothing here: the states it changes are published by Latched.
    if (!submission.refused) {
        return;
    }
    if (!submission.broke_rule) {
        // Refused for another reason than a rule: counted for the stop line, with no state sent
        // back.
        ++refused_;
        return;
    }
    ++broke_rules_;
    // Home Assistant showed the switch as the command wanted it: the state
    // as it stayed puts it back.
    const std::uint8_t named = NamedRelays(command);
    PublishRelayStates(named);
    const std::uint8_t byte = entry_.RelayByte();
    // The same byte as before and after means no group counts as changed, so only groups sharing a
    // relay with the command are sent.
    PublishGroupStates(named, byte, byte);
    log_.Limited(Priority::kWarning, "refused: " + *submission.refused,
                 "mqtt: refused " + relayops::CommandWords(command) + ": " + *submission.refused +
                     "; the unchanged state republished");
}

// Sends what PublishEverything does except the availability, whose retained message from the
// connect still stands.
void RelayBridge::RepublishForHomeAssistant(std::uint64_t announcements) {
    PublishDiscovery();
    PublishRelayStates(kEveryRelay);
    PublishGroupStates(kEveryRelay, 0, 0);
    std::string line = "Home Assistant is online: discovery republished";
    if (announcements > 1) {
        line += " once for " + std::to_string(announcements) + " announcements";
    }
    log_.Limited(Priority::kInfo, "Home Assistant is online", line);
}

void RelayBridge::Latched(const relayops::Latch& latch) {
    // A retained state per relay or group that did not change would only be
    // traffic.
    PublishRelayStates(static_cast<std::uint8_t>(latch.before ^ latch.after));
    // With no relay named, only groups that went on or off as a whole are sent. A group of 0b0011
    // is sent when the byte goes from 0b0011 to 0b0001, but not when it goes on from there to
    // 0b0000.
    PublishGroupStates(0, latch.before, latch.after);
}

void RelayBridge::PublishRelayStates(std::uint8_t relays) {
    const std::uint8_t byte = entry_.RelayByte();
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if ((relays & relayops::RelayMask(relay)) != 0) {
            PublishRelayState(relay, byte);
        }
    }
    // The JSON for the whole board goes out on each call, after the single relays and from the
    // same byte.
    publisher_.Publish(topics_.State(), relayops::RelaysJson(byte), true);
}

void RelayBridge::PublishRelayState(int relay, std::uint8_t byte) {
    publisher_.Publish(topics_.RelayState(relay), relayops::RelayIsOn(byte, relay) ? "ON" : "OFF",
                       true);
}

// Sends a group if it shares a relay with `named`, or if it is on in one of `before` and `after`
// and off in the other. Those two only select; the state sent comes from the entry's byte as it is
// now.
void RelayBridge::PublishGroupStates(std::uint8_t named, std::uint8_t before, std::uint8_t after) {
    const std::uint8_t byte = entry_.RelayByte();
    for (const ServedGroup& served : Groups()) {
        const std::uint8_t relays = served.group->relays;
        if ((relays & named) != 0 || GroupIsOn(relays, before) != GroupIsOn(relays, after)) {
            PublishGroupState(served.id, relays, byte);
        }
    }
}

void RelayBridge::PublishGroupState(const std::string& id, std::uint8_t relays, std::uint8_t byte) {
    publisher_.Publish(topics_.GroupState(id), GroupIsOn(relays, byte) ? "ON" : "OFF", true);
}

// The pointers lead into profile_, which a reload changes in place, so the list is made afresh for
// each use and only the ids are kept longer. Groups whose name gives no id are left out.
std::vector<RelayBridge::ServedGroup> RelayBridge::Groups() const {
    std::vector<ServedGroup> groups;
    for (const relayops::RelayGroup& group : profile_.groups) {
        if (std::optional<std::string> id = GroupId(group.name)) {
            groups.push_back({std::move(*id), &group});
        }
    }
    return groups;
}

void RelayBridge::ForgetGoneGroups(const std::vector<ServedGroup>& groups) {
    // served_groups_ still holds the ids of the previous PublishDiscovery, so the comparison has
    // to come before it is refilled below. A group whose new name gives another id counts as gone
    // under the old one, and both its config and its state are cleared.
    for (const std::string& id : served_groups_) {
        if (std::none_of(groups.begin(), groups.end(),
                         [&](const ServedGroup& served) { return served.id == id; })) {
            publisher_.Publish(topics_.GroupSwitchConfig(id), "", true);
            publisher_.Publish(topics_.GroupState(id), "", true);
        }
    }
    served_groups_.clear();
    for (const ServedGroup& served : groups) {
        served_groups_.push_back(served.id);
    }
}

// Also looks after the groups when discovery is off: their command and state topics are served
// either way, so the warning about long names and the clearing of gone groups come before that
// test.
void RelayBridge::PublishDiscovery() {
    for (const relayops::RelayGroup& group : profile_.groups) {
        if (!GroupId(group.name)) {
            log_.Limited(Priority::kWarning, "group name too long for MQTT",
                         "mqtt: group '" + Printable(group.name) +
                             "' is not served: its name is too long for a topic");
        }
    }
    const std::vector<ServedGroup> groups = Groups();
    ForgetGoneGroups(groups);
    if (!settings_.discovery) {
        return;
    }
    // The same device data goes into each config below. Its online and offline texts come from the
    // settings that PublishEverything uses too, so the configs name the very text that is
    // published.
    const DiscoveryDevice device{settings_.board, settings_.version, settings_.online,
                                 settings_.offline, settings_.configuration_url};
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        const auto index = static_cast<std::size_t>(relay - 1);
        const std::string name = RelayName(profile_, relay);
        const bool enabled = RelayEnabledByDefault(profile_, relay);
        // Each relay gets a switch and a pulse button whatever the profile says of it; the profile
        // supplies the name, the pulse length and whether they start out enabled.
        publisher_.Publish(topics_.SwitchConfig(relay),
                           SwitchConfigJson(topics_, device, relay, name, enabled), true);
        publisher_.Publish(topics_.ButtonConfig(relay),
                           ButtonConfigJson(topics_, device, relay, name + " pulse",
                                            profile_.pulse_durations[index], enabled),
                           true);
    }
    publisher_.Publish(topics_.ByteSensorConfig(), ByteSensorConfigJson(topics_, device), true);
    // An empty config for a relay that is no supply (any more) removes its
    // button, whatever an earlier run published.
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        const bool supply = profile_.rules[static_cast<std::size_t>(relay - 1)].supply;
        publisher_.Publish(topics_.CycleButtonConfig(relay),
                           supply
                               ? CycleButtonConfigJson(topics_, device, relay,
                                                       RelayName(profile_, relay) + " power cycle",
                                                       RelayEnabledByDefault(profile_, relay))
                               : "",
                           true);
    }
    for (const ServedGroup& served : groups) {
        // Uses the list made above, so the groups announced are exactly those ForgetGoneGroups has
        // just noted as served.
        publisher_.Publish(topics_.GroupSwitchConfig(served.id),
                           GroupSwitchConfigJson(topics_, device, served.id, served.group->name),
                           true);
    }
}

}  // namespace tarnwickd
