#include "tarnwickd/mqtt/incoming_message.h"

#include "common/ascii_text.h"
#include "relayops/relay_status.h"
#include "relayops/value_parsers.h"

namespace tarnwickd {

namespace {

constexpr const char* kNotACommandTopic =
    "not a command topic (relay/N/set, relay/N/pulse or set under the board's topic)";

IncomingMessage ReadSwitch(int relay, std::string_view payload) {
    for (const auto& [word, how] : {std::pair{"ON", relayops::RelaySwitch::kOn},
                                    std::pair{"OFF", relayops::RelaySwitch::kOff},
                                    std::pair{"TOGGLE", relayops::RelaySwitch::kToggle}}) {
        if (common::EqualIgnoringAsciiCase(payload, word)) {
            return relayops::SwitchRelays{how, relayops::RelayMask(relay)};
        }
    }
    return RejectedMessage{"expected ON, OFF or TOGGLE"};
}

IncomingMessage ReadPulse(int relay, std::string_view payload) {
    const std::optional<std::chrono::milliseconds> duration =
        relayops::ParseDuration(payload, relayops::DurationText::kMilliseconds);
    if (!duration) {
        return RejectedMessage{"expected a pulse length in milliseconds, 1 to " +
                               std::to_string(relayops::kLongestDuration.count())};
    }
    return relayops::PulseRelay{relay, *duration};
}

IncomingMessage ReadByte(std::string_view payload) {
    if (const std::optional<std::uint8_t> byte = relayops::ParseByte(payload)) {
        return relayops::SetByte{*byte};
    }
    return RejectedMessage{"expected a byte 0 to 255 ($A5, 0xA5 or 165)"};
}

}  // namespace

IncomingMessage ReadIncomingMessage(const Topics& topics, std::string_view topic,
                                    std::string_view raw_payload) {
    if (topic == topics.HomeAssistantStatus()) {
        if (common::TrimmedBlanks(raw_payload) == "online") {
            return HomeAssistantOnline{};
        }
        return NothingToDo{};
    }
    const std::string prefix = topics.Base() + "/";
    if (!topic.starts_with(prefix)) {
        return RejectedMessage{kNotACommandTopic};
    }
    const std::string_view command = topic.substr(prefix.size());
    int relay = 0;
    enum class Verb { kSet, kPulse, kByte } verb = Verb::kByte;
    if (command != "set") {
        // relay/<n>/<verb>, nothing more and nothing less.
        if (!command.starts_with("relay/")) {
            return RejectedMessage{kNotACommandTopic};
        }
        const std::string_view rest = command.substr(6);
        const std::size_t slash = rest.find('/');
        const std::string_view verb_text =
            slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (verb_text == "set") {
            verb = Verb::kSet;
        } else if (verb_text == "pulse") {
            verb = Verb::kPulse;
        } else {
            return RejectedMessage{kNotACommandTopic};
        }
        const std::string_view number = rest.substr(0, slash);
        const std::optional<int> parsed = relayops::ParseRelay(number);
        if (!parsed) {
            return RejectedMessage{"no relay '" + Printable(number) + "' (relays are 1 to 8)"};
        }
        relay = *parsed;
    }
    if (raw_payload.size() > kLongestPayload) {
        return RejectedMessage{"payload of " + std::to_string(raw_payload.size()) +
                               " bytes, longer than " + std::to_string(kLongestPayload)};
    }
    // Spaces and line ends around a payload are what `echo` and files add.
    const std::string_view payload = common::TrimmedBlanks(raw_payload);
    if (payload.empty()) {
        if (verb == Verb::kSet) {
            return StateQuery{relay};
        }
        return RejectedMessage{"empty payload"};
    }
    switch (verb) {
        case Verb::kSet:
            return ReadSwitch(relay, payload);
        case Verb::kPulse:
            return ReadPulse(relay, payload);
        case Verb::kByte:
            return ReadByte(payload);
    }
    return RejectedMessage{kNotACommandTopic};
}

std::string Printable(std::string_view text) {
    constexpr std::size_t kLongest = 200;
    std::string printable;
    for (const char c : text.substr(0, kLongest)) {
        printable += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    if (text.size() > kLongest) {
        printable += "...";
    }
    return printable;
}

}  // namespace tarnwickd
