#include "tarnwickd/mqtt/relay_bridge.h"

#include <variant>

#include "relayops/command_grammar.h"
#include "relayops/relay_status.h"
#include "tarnwickd/mqtt/discovery.h"
#include "tarnwickd/mqtt/incoming_message.h"

namespace tarnwickd {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

constexpr std::uint8_t kEveryRelay = 0xFF;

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
    entry_.AddListener(*this);
}

void RelayBridge::PublishEverything() {
    PublishDiscovery();
    PublishRelayStates(kEveryRelay);
    publisher_.Publish(topics_.Availability(), settings_.online, true);
}

void RelayBridge::HandleMessage(std::string_view topic, std::string_view payload) {
    const IncomingMessage message = ReadIncomingMessage(topics_, topic, payload);
    std::visit(
        Overloaded{
            [&](const relayops::Command& command) { Submit(command); },
            [&](const StateQuery& query) { PublishRelayState(query.relay, entry_.RelayByte()); },
            [&](const HomeAssistantOnline&) {
                if (settings_.discovery) {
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
    if (entry_.WaitingAt(origin.door) >= kMostWaitingCommands) {
        // The broker has acknowledged it: its loss is said, once per flood.
        ++refused_;
        log_.Limited(Priority::kWarning, "dropped commands: too many wait",
                     "dropped " + relayops::CommandWords(command) + ": " +
                         std::to_string(kMostWaitingCommands) + " commands wait already");
        return;
    }
    // The entry logs it, and its refusal while stopping.
    const CommandEntry::Submitted submitted =
        entry_.Submit(command, origin, [this](const Submission& submission) {
            if (submission.refused) {
                ++refused_;
            }
        });
    if (const auto* answered = std::get_if<Submission>(&submitted); answered && answered->refused) {
        ++refused_;
    }
}

void RelayBridge::RepublishForHomeAssistant(std::uint64_t announcements) {
    PublishDiscovery();
    PublishRelayStates(kEveryRelay);
    std::string line = "Home Assistant is online: discovery republished";
    if (announcements > 1) {
        line += " once for " + std::to_string(announcements) + " announcements";
    }
    log_.Limited(Priority::kInfo, "Home Assistant is online", line);
}

void RelayBridge::Latched(const relayops::Latch& latch) {
    // A retained state per relay that did not change would only be traffic.
    PublishRelayStates(static_cast<std::uint8_t>(latch.before ^ latch.after));
}

void RelayBridge::PublishRelayStates(std::uint8_t relays) {
    const std::uint8_t byte = entry_.RelayByte();
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if ((relays & relayops::RelayMask(relay)) != 0) {
            PublishRelayState(relay, byte);
        }
    }
    publisher_.Publish(topics_.State(), relayops::RelaysJson(byte), true);
}

void RelayBridge::PublishRelayState(int relay, std::uint8_t byte) {
    publisher_.Publish(topics_.RelayState(relay), relayops::RelayIsOn(byte, relay) ? "ON" : "OFF",
                       true);
}

void RelayBridge::PublishDiscovery() {
    if (!settings_.discovery) {
        return;
    }
    const DiscoveryDevice device{settings_.board, settings_.version, settings_.online,
                                 settings_.offline};
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        const auto index = static_cast<std::size_t>(relay - 1);
        const std::string& configured = profile_.names[index];
        const std::string name = configured.empty() ? "Relay " + std::to_string(relay) : configured;
        publisher_.Publish(topics_.SwitchConfig(relay),
                           SwitchConfigJson(topics_, device, relay, name), true);
        publisher_.Publish(topics_.ButtonConfig(relay),
                           ButtonConfigJson(topics_, device, relay, name + " pulse",
                                            profile_.pulse_durations[index]),
                           true);
    }
}

}  // namespace tarnwickd
