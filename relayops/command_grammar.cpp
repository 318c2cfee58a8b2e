#include "relayops/command_grammar.h"

#include "common/overloaded.h"
#include "relayops/relay_status.h"

namespace relayops {

namespace {

std::string RelayList(std::uint8_t relays) {
    std::string text;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if ((relays & RelayMask(relay)) != 0) {
            text += " " + std::to_string(relay);
        }
    }
    return text;
}

}  // namespace

std::string CommandWords(const Command& command) {
    return std::visit(
        common::Overloaded{
            [](const ReadStatus&) -> std::string { return "status"; },
            [](const SwitchRelays& c) -> std::string {
                const char* verb = c.how == RelaySwitch::kOn    ? "on"
                                   : c.how == RelaySwitch::kOff ? "off"
                                                                : "toggle";
                return verb + RelayList(c.relays);
            },
            [](const SetByte& c) -> std::string { return "set " + std::to_string(c.byte); },
            [](const SwitchAll& c) -> std::string { return c.on ? "all on" : "all off"; },
            [](const PulseRelay& c) -> std::string {
                return "pulse " + std::to_string(c.relay) + " " +
                       std::to_string(c.duration.count()) + "ms";
            },
            [](const EndPulse& c) -> std::string { return "end-pulse " + std::to_string(c.relay); },
        },
        command);
}

}  // namespace relayops
