/*
 * Turns the topic and payload of an MQTT message into a value that says what it asks for; nothing
 * is carried out here and no state is kept. The topic is read first, into a Target holding the
 * verb and its relays, or into a RejectedMessage that ends the reading. Only then is the payload
 * checked for length, trimmed and handed to the reader for that verb. A message with both a bad
 * topic and a bad payload is therefore rejected for its topic.
 */
#include "tarnwickd/mqtt/incoming_message.h"

#include "common/ascii_text.h"
#include "relayops/relay_status.h"
#include "relayops/value_parsers.h"

namespace tarnwickd {

namespace {

constexpr const char* kNotACommandTopic =
    "not a command topic (relay/N/set, relay/N/pulse, relay/N/cycle, group/NAME/set or set "
    "under the board's topic)";

enum class Verb { kSet, kPulse, kCycle, kGroupSet, kByte };

// What the topic names: the verb and the relays it acts on.
struct Target {
    // The defaults stand for the board's own `set` topic, which names no relay and no group:
    // ReadTopic returns a plain Target for it.
    Verb verb = Verb::kByte;
    int relay = 0;
    std::string group_id;
    std::uint8_t relays = 0;
};

// `<what>/<name>/<verb>` split into the name and the verb, nothing more and
// nothing less.
bool SplitLevels(std::string_view rest, std::string_view& name, std::string_view& verb) {
    // The cut is at the first slash, so a further level stays in `verb`: `3/set/x` gives `3` and
    // `set/x`, which matches no verb and is rejected by the callers.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    name = rest.substr(0, slash);
    verb = rest.substr(slash + 1);
    return true;
}

// The verb is judged before the number, so a wrong verb is reported as no command topic even when
// the relay number is wrong too.
std::variant<Target, RejectedMessage> ReadRelayTopic(std::string_view rest) {
    std::string_view number;
    std::string_view verb_text;
    if (!SplitLevels(rest, number, verb_text)) {
        return RejectedMessage{kNotACommandTopic};
    }
    Target target;
    if (verb_text == "set") {
        target.verb = Verb::kSet;
    } else if (verb_text == "pulse") {
        target.verb = Verb::kPulse;
    } else if (verb_text == "cycle") {
        target.verb = Verb::kCycle;
    } else {
        return RejectedMessage{kNotACommandTopic};
    }
    const std::optional<int> parsed = relayops::ParseRelay(number);
    if (!parsed) {
        return RejectedMessage{"no relay '" + Printable(number) + "' (relays are 1 to 8)"};
    }
    // Both forms are kept because the commands differ: a pulse and a state query take the number,
    // a switch and a cycle take the mask.
    target.relay = *parsed;
    target.relays = relayops::RelayMask(*parsed);
    return target;
}

std::variant<Target, RejectedMessage> ReadGroupTopic(const relayops::BoardProfile& profile,
                                                     std::string_view rest) {
    std::string_view id;
    std::string_view verb_text;
    if (!SplitLevels(rest, id, verb_text) || verb_text != "set") {
        return RejectedMessage{kNotACommandTopic};
    }
    for (const relayops::RelayGroup& group : profile.groups) {
        // GroupId gives nothing for a name that makes no id, and an empty optional equals no text,
        // so such a group is never matched. If two names give the same id, the first in the
        // profile wins.
        if (GroupId(group.name) == id) {
            return Target{Verb::kGroupSet, 0, std::string(id), group.relays};
        }
    }
    return RejectedMessage{"no group '" + Printable(id) + "' in the board profile"};
}

std::variant<Target, RejectedMessage> ReadTopic(const relayops::BoardProfile& profile,
                                                std::string_view command) {
    if (command == "set") {
        return Target{};
    }
    if (command.starts_with("relay/")) {
        // 6 is the length of `relay/`, and of `group/` below; what is left is the name and the
        // verb.
        return ReadRelayTopic(command.substr(6));
    }
    if (command.starts_with("group/")) {
        return ReadGroupTopic(profile, command.substr(6));
    }
    return RejectedMessage{kNotACommandTopic};
}

// Serves one relay and a group alike, since both come as a mask. `toggles` says whether TOGGLE is
// accepted; without it the word falls through to the rejection. The whole payload has to match, in
// upper or lower case.
IncomingMessage ReadSwitch(std::uint8_t relays, std::string_view payload, bool toggles) {
    for (const auto& [word, how] : {std::pair{"ON", relayops::RelaySwitch::kOn},
                                    std::pair{"OFF", relayops::RelaySwitch::kOff},
                                    std::pair{"TOGGLE", relayops::RelaySwitch::kToggle}}) {
        if (common::EqualIgnoringAsciiCase(payload, word) &&
            (toggles || how != relayops::RelaySwitch::kToggle)) {
            return relayops::SwitchRelays{how, relays};
        }
    }
    // A group's relays may be some on and some off: a toggle of each is no
    // switch of the group.
    return RejectedMessage{toggles ? "expected ON, OFF or TOGGLE" : "expected ON or OFF"};
}

std::optional<std::chrono::milliseconds> ReadMilliseconds(std::string_view payload) {
    return relayops::ParseDuration(payload, relayops::DurationText::kMilliseconds);
}

// "a pulse length in milliseconds, 1 to 3600000"
std::string InMilliseconds(const std::string& what) {
    // The upper bound is taken from the constant, so the message follows if the limit is changed.
    return what + " in milliseconds, 1 to " + std::to_string(relayops::kLongestDuration.count());
}

IncomingMessage ReadPulse(int relay, std::string_view payload) {
    if (const auto duration = ReadMilliseconds(payload)) {
        return relayops::PulseRelay{relay, *duration};
    }
    return RejectedMessage{"expected " + InMilliseconds("a pulse length")};
}

// Empty or PRESS (what a Home Assistant button sends) for the profile's
// cycle length.
IncomingMessage ReadCycle(std::uint8_t relays, std::string_view payload) {
    // An empty payload gets here because ReadIncomingMessage lets it through for this verb. The
    // missing duration is passed on as nullopt, which keeps it distinct from a time given in the
    // payload.
    if (payload.empty() || common::EqualIgnoringAsciiCase(payload, "PRESS")) {
        return relayops::CycleRelays{relays, std::nullopt};
    }
    if (const auto duration = ReadMilliseconds(payload)) {
        return relayops::CycleRelays{relays, *duration};
    }
    return RejectedMessage{"expected nothing, PRESS or " + InMilliseconds("a time off")};
}

IncomingMessage ReadByte(std::string_view payload) {
    if (const std::optional<std::uint8_t> byte = relayops::ParseByte(payload)) {
        return relayops::SetByte{*byte};
    }
    return RejectedMessage{"expected a byte 0 to 255 ($A5, 0xA5 or 165)"};
}

}  // namespace

IncomingMessage ReadIncomingMessage(const Topics& topics, const relayops::BoardProfile& profile,
                                    std::string_view topic, std::string_view raw_payload) {
    // Compared before the base topic is looked at, since this topic is configured apart from it.
    // The word has to be exactly `online`, in lower case, once the blanks around it are gone.
    if (topic == topics.HomeAssistantStatus()) {
        if (common::TrimmedBlanks(raw_payload) == "online") {
            return HomeAssistantOnline{};
        }
        return NothingToDo{};
    }
    // The slash belongs to the prefix: without it, a base of `lab/a` would also accept
    // `lab/ab/set`.
    const std::string prefix = topics.Base() + "/";
    if (!topic.starts_with(prefix)) {
        return RejectedMessage{kNotACommandTopic};
    }
    std::variant<Target, RejectedMessage> read = ReadTopic(profile, topic.substr(prefix.size()));
    if (auto* rejected = std::get_if<RejectedMessage>(&read)) {
        return std::move(*rejected);
    }
    Target& target = std::get<Target>(read);
    // Measured before trimming, so blanks count: 60 characters followed by 5 spaces make 65 and
    // are rejected. The reason gives only the size.
    if (raw_payload.size() > kLongestPayload) {
        return RejectedMessage{"payload of " + std::to_string(raw_payload.size()) +
                               " bytes, longer than " + std::to_string(kLongestPayload)};
    }
    // Spaces and line ends around a payload are what `echo` and files add.
    const std::string_view payload = common::TrimmedBlanks(raw_payload);
    // A payload of blanks only counts as empty as well. For the two `set` verbs of a relay and a
    // group it is a question, a cycle goes on to the switch below, and a pulse or a byte has no
    // default to fall back on.
    if (payload.empty()) {
        switch (target.verb) {
            case Verb::kSet:
                return StateQuery{target.relay};
            case Verb::kGroupSet:
                return GroupStateQuery{std::move(target.group_id), target.relays};
            case Verb::kCycle:
                break;
            case Verb::kPulse:
            case Verb::kByte:
                return RejectedMessage{"empty payload"};
        }
    }
    switch (target.verb) {
        case Verb::kSet:
            return ReadSwitch(target.relays, payload, true);
        case Verb::kGroupSet:
            return ReadSwitch(target.relays, payload, false);
        case Verb::kPulse:
            return ReadPulse(target.relay, payload);
        case Verb::kCycle:
            return ReadCycle(target.relays, payload);
        case Verb::kByte:
            return ReadByte(payload);
    }
    // Each verb returns above; this gives the function a result for a value outside the enum.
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
