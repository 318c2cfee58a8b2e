#include "tarnwickd/mqtt/relay_bridge.h"

#include <variant>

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

RelayBridge::RelayBridge(EventLoop& loop, relayops::CommandExecutor& executor,
                         const BridgeSettings& settings, const Topics& topics, Publisher& publisher,
                         std::ostream& log, LogLimiter& repeated)
    : executor_(executor),
      settings_(settings),
      topics_(topics),
      publisher_(publisher),
      log_(log),
      repeated_(repeated),
      republish_(loop, settings.republish_wait, [this](std::uint64_t announcements) {
          RepublishForHomeAssistant(announcements);
      }) {
    executor_.AddListener(*this);
}

void RelayBridge::PublishEverything() {
    if (settings_.discovery) {
        PublishDiscovery();
    }
    PublishRelayStates(kEveryRelay);
    publisher_.Publish(topics_.Availability(), settings_.online, true);
}

void RelayBridge::HandleMessage(std::string_view topic, std::string_view payload,
                                Clock::time_point now) {
    const IncomingMessage message = ReadIncomingMessage(topics_, topic, payload);
    const std::string cause = std::string(topic) + " " + Printable(payload);
    std::visit(Overloaded{
                   [&](const relayops::Command& command) {
                       const relayops::Execution execution = executor_.Execute(command, now);
                       // Only a line repeated word for word is held back:
                       // any other command, or another outcome, shows.
                       const std::string line =
                           cause + (execution.pulse_restarted
                                        ? ": pulse restarted"
                                        : ": latched " + HexByte(execution.byte));
                       repeated_.Write(line, line, now);
                   },
                   [&](const StateQuery& query) {
                       PublishRelayState(query.relay, executor_.RelayByte());
                       const std::string line = cause + ": state published";
                       repeated_.Write(line, line, now);
                   },
                   [&](const HomeAssistantOnline&) {
                       if (settings_.discovery) {
                           republish_.Request();
                       }
                   },
                   [](const NothingToDo&) {},
                   [&](const RejectedMessage& rejected) {
                       // One cause whatever the topic: a flood on made-up
                       // topics is one line.
                       repeated_.Write("ignored: " + rejected.reason,
                                       "ignored " + Printable(topic) + ": " + rejected.reason, now);
                   },
               },
               message);
}

void RelayBridge::RepublishForHomeAssistant(std::uint64_t announcements) {
    PublishDiscovery();
    PublishRelayStates(kEveryRelay);
    std::string line = "Home Assistant is online: discovery republished";
    if (announcements > 1) {
        line += " once for " + std::to_string(announcements) + " announcements";
    }
    repeated_.Write("Home Assistant is online", line, Clock::now());
}

void RelayBridge::Latched(const relayops::Latch& latch) {
    // A retained state per relay that did not change would only be traffic.
    PublishRelayStates(static_cast<std::uint8_t>(latch.before ^ latch.after));
}

void RelayBridge::PublishRelayStates(std::uint8_t relays) {
    const std::uint8_t byte = executor_.RelayByte();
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
    const DiscoveryDevice device{settings_.board, settings_.version, settings_.online,
                                 settings_.offline};
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        const auto index = static_cast<std::size_t>(relay - 1);
        const std::string& configured = settings_.relay_names[index];
        const std::string name = configured.empty() ? "Relay " + std::to_string(relay) : configured;
        publisher_.Publish(topics_.SwitchConfig(relay),
                           SwitchConfigJson(topics_, device, relay, name), true);
        publisher_.Publish(topics_.ButtonConfig(relay),
                           ButtonConfigJson(topics_, device, relay, name + " pulse",
                                            settings_.pulse_durations[index]),
                           true);
    }
}

}  // namespace tarnwickd
