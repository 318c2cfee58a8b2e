/*
 * Turns commands into new values of one byte that holds the state of the relays. HandleMessage
 * decodes a message and hands it to Switch, StartPulse or straight to Latch, and Latch writes the
 * board, stores the byte, logs it and publishes the states. A pulse waits in pulses_, indexed by
 * relay, until EndPulses folds the due ones into a single latch. Start has to come before the
 * commands, because a switch or a pulse works out its result from byte_, which is 0 until then.
 */
#include "mqtt/relay_bridge.h"

#include <cstdio>

#include "mqtt/discovery.h"
#include "relayops/read_back.h"
#include "relayops/relay_status.h"

namespace mqtt {

namespace {

std::string Hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

// Merges one lambda per message type into a single visitor, so a message type left without a
// handler fails to compile. With no deduction guide, this relies on C++20 working out the template
// arguments from the braces.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

}  // namespace

RelayBridge::RelayBridge(board::PortAccess& port, const BridgeSettings& settings,
                         const Topics& topics, Publisher& publisher, std::ostream& log)
    : port_(port),
      controller_(port),
      settings_(settings),
      topics_(topics),
      publisher_(publisher),
      log_(log) {
    // ReadBack is given the address on each call, but the controller's latches are not, so it must
    // be set here before the first one.
    controller_.SetActivePortAddress(settings_.port_base);
}

void RelayBridge::Start(const StartState& start) {
    const std::string port = board::PortAddressName(settings_.port_base);
    switch (start.mode) {
        case StartState::Mode::kKeep:
            // control_initialised_ stays false on this path, so the control port is set up by the
            // first later latch instead.
            byte_ = relayops::ReadBack(port_, settings_.port_base);
            log_ << "start: the data register of " << port << " holds " << Hex(byte_)
                 << "; relays kept as they are" << std::endl;
            break;
        case StartState::Mode::kOff:
        case StartState::Mode::kByte:
            // Latch publishes too, and a session that is not connected drops those messages;
            // PublishEverything sends the states again on connect.
            Latch(start.mode == StartState::Mode::kOff ? 0 : start.byte, "start on " + port);
            break;
    }
}

void RelayBridge::PublishEverything() {
    if (settings_.discovery) {
        PublishDiscovery();
    }
    // The states go out ahead of `online`, so whoever waits for availability has been sent the
    // current ones first.
    PublishStates();
    publisher_.Publish(topics_.Availability(), "online", true);
}

void RelayBridge::HandleMessage(std::string_view topic, std::string_view payload,
                                Clock::time_point now) {
    const IncomingMessage message = ReadIncomingMessage(topics_, topic, payload);
    std::visit(Overloaded{
                   [&](const SwitchCommand& command) { Switch(command, topic, payload); },
                   [&](const PulseCommand& command) { StartPulse(command, now); },
                   [&](const ByteCommand& command) {
                       // The new byte sets all the relays, so no pulse may restore its relay
                       // afterwards.
                       pulses_.fill(std::nullopt);
                       Latch(command.byte, std::string(topic) + " " + Printable(payload));
                   },
                   [&](const HomeAssistantOnline&) {
                       if (settings_.discovery) {
                           PublishDiscovery();
                           PublishStates();
                           log_ << "Home Assistant is online: discovery republished" << std::endl;
                       }
                   },
                   [](const NothingToDo&) {},
                   [&](const RejectedMessage& rejected) {
                       log_ << "ignored " << Printable(topic) << ": " << rejected.reason
                            << std::endl;
                   },
               },
               message);
}

void RelayBridge::Switch(const SwitchCommand& command, std::string_view topic,
                         std::string_view payload) {
    // Relay 1 is at index 0. If the pulse stayed, its end would overwrite the state set here.
    pulses_[static_cast<std::size_t>(command.relay - 1)].reset();
    const int relays[] = {command.relay};
    // byte_ already includes the flip of a running pulse, so the command acts on what the relay
    // does now, not on the state it would have returned to.
    Latch(relayops::SwitchRelays(byte_, relays, command.how),
          std::string(topic) + " " + Printable(payload));
}

void RelayBridge::StartPulse(const PulseCommand& command, Clock::time_point now) {
    std::optional<RunningPulse>& pulse = pulses_[static_cast<std::size_t>(command.relay - 1)];
    const std::string length = std::to_string(command.duration.count()) + " ms";
    // The wait runs from the start of the first latch to the start of the
    // restoring one, so the relay spends `duration` in the other state.
    if (pulse) {
        // Only the end moves. back_on must stay, because byte_ now holds the flipped state and
        // reading it again would make the pulse permanent. Nothing is latched or published.
        pulse->ends = now + command.duration;
        log_ << "pulse on relay " << command.relay << " restarted: back in " << length << std::endl;
        return;
    }
    const std::uint8_t mask = relayops::RelayMask(command.relay);
    // back_on has to be taken before Latch changes byte_. With byte_ 0x05 and mask 0x04, back_on
    // is true and 0x01 is latched.
    pulse = RunningPulse{now + command.duration, (byte_ & mask) != 0};
    Latch(byte_ ^ mask, "pulse on relay " + std::to_string(command.relay) + " for " + length);
}

std::optional<RelayBridge::Clock::time_point> RelayBridge::NextPulseEnd() const {
    std::optional<Clock::time_point> next;
    for (const std::optional<RunningPulse>& pulse : pulses_) {
        // An end that has already passed is still returned until EndPulses clears that pulse, so
        // the caller must be ready for a time before now.
        if (pulse && (!next || pulse->ends < *next)) {
            next = pulse->ends;
        }
    }
    return next;
}

void RelayBridge::EndPulsesDue(Clock::time_point now) {
    EndPulses(now);
}

void RelayBridge::EndAllPulses() {
    // No end is later than the largest time point, so each running pulse counts as due.
    EndPulses(Clock::time_point::max());
}

void RelayBridge::EndPulses(Clock::time_point until) {
    // Starts from the current byte and changes only the bits of ended pulses, so commands to other
    // relays in the meantime survive. From 0x05, a pulse with mask 0x01 going back off and one
    // with mask 0x02 going back on give 0x06.
    std::uint8_t byte = byte_;
    std::string ended;
    for (int relay = 1; relay <= board::RelayController::kRelayCount; ++relay) {
        std::optional<RunningPulse>& pulse = pulses_[static_cast<std::size_t>(relay - 1)];
        // A pulse that ends exactly at `until` is due.
        if (!pulse || pulse->ends > until) {
            continue;
        }
        const std::uint8_t mask = relayops::RelayMask(relay);
        byte = pulse->back_on ? (byte | mask) : (byte & ~mask);
        ended += (ended.empty() ? "" : ", ") + std::to_string(relay);
        pulse.reset();
    }
    // With nothing due there is no port write and no publishing, so calling this too early costs
    // nothing.
    if (!ended.empty()) {
        Latch(byte, "end of the pulse on relay " + ended);
    }
}

void RelayBridge::Latch(std::uint8_t byte, const std::string& why) {
    if (!control_initialised_) {
        controller_.InitControlPort();
        control_initialised_ = true;
    }
    controller_.LatchRelayByte(byte);
    // Must come before PublishStates, which reads byte_ and not the argument.
    byte_ = byte;
    log_ << why << ": latched " << Hex(byte) << std::endl;
    PublishStates();
}

void RelayBridge::PublishStates() {
    for (int relay = 1; relay <= board::RelayController::kRelayCount; ++relay) {
        // Retained, so a client that subscribes later gets the last state at once.
        publisher_.Publish(topics_.RelayState(relay),
                           relayops::RelayIsOn(byte_, relay) ? "ON" : "OFF", true);
    }
    publisher_.Publish(topics_.State(), relayops::RelaysJson(byte_), true);
}

void RelayBridge::PublishDiscovery() {
    for (int relay = 1; relay <= board::RelayController::kRelayCount; ++relay) {
        const std::string& configured = settings_.relay_names[static_cast<std::size_t>(relay - 1)];
        const std::string name = configured.empty() ? "Relay " + std::to_string(relay) : configured;
        publisher_.Publish(
            topics_.DiscoveryConfig(relay),
            DiscoveryConfigJson(topics_, settings_.board, relay, name, settings_.version), true);
    }
}

}  // namespace mqtt
