/*
 * Turns a command's words into a relayops command by way of a constant table. The caller is to
 * find the entry by name, hold the number of words to its minimum and maximum, and then call its
 * parser. The parsers switch nothing and share no changing state; they give back a usable command
 * or a usage error. Relay words go through RelayOf and, when that finds none, NotARelay.
 */
#include "ctl/command_table.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "relayops/relay_status.h"
#include "relayops/value_parsers.h"

namespace ctl {
namespace {

constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

// The status read only fills the field; a caller must look at `error` before it uses `command`.
ParsedArguments Error(std::string text) {
    return {relayops::ReadStatus{}, false, std::move(text)};
}

std::string Quoted(std::string_view word) {
    return "'" + std::string(word) + "'";
}

// The relay `word` stands for: its number, or its name in `profile`.
std::optional<int> RelayOf(std::string_view word, const relayops::BoardProfile& profile) {
    // The number is tried first, so a profile name that also reads as a relay number cannot take
    // that number's place.
    const std::optional<int> number = relayops::ParseRelay(word);
    return number ? number : relayops::RelayNamed(profile, word);
}

// What is wrong with a word that is no relay, with the names there are.
std::string NotARelay(std::string_view word, const relayops::BoardProfile& profile) {
    std::string error = "relays are numbered 1 to 8, not " + Quoted(word);
    // Opens the list once and then becomes a comma: with relays 1 and 3 named a and b the text
    // ends in "; the profile names 'a' (1), 'b' (3)". With no names it is not added at all.
    std::string_view separator = "; the profile names ";
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        const std::string& name = profile.names[static_cast<std::size_t>(relay - 1)];
        if (!name.empty()) {
            error += std::string(separator) + Quoted(name) + " (" + std::to_string(relay) + ")";
            separator = ", ";
        }
    }
    return error;
}

ParsedArguments StatusArguments(std::span<const std::string_view>, const relayops::BoardProfile&) {
    return {relayops::ReadStatus{}, false, {}};
}

ParsedArguments WatchArguments(std::span<const std::string_view>, const relayops::BoardProfile&) {
    // Only the flag tells this from `status`, whose command is the same.
    return {relayops::ReadStatus{}, true, {}};
}

// The switch is a template argument so that each instance has the plain ArgumentParser signature
// and fits the table as a function pointer.
template <relayops::RelaySwitch how>
ParsedArguments SwitchArguments(std::span<const std::string_view> arguments,
                                const relayops::BoardProfile& profile) {
    relayops::SwitchRelays command{how, 0};
    for (const std::string_view word : arguments) {
        const std::optional<int> relay = RelayOf(word, profile);
        if (!relay) {
            return Error(NotARelay(word, profile));
        }
        // Or-ing merges repeats: `toggle 2 2` gives the same mask as `toggle 2`, not two toggles.
        command.relays |= relayops::RelayMask(*relay);
    }
    return {command, false, {}};
}

ParsedArguments SetArguments(std::span<const std::string_view> arguments,
                             const relayops::BoardProfile&) {
    // Indexed without a look at the size, so the entry's minimum of one word must have been
    // checked before the call.
    const std::optional<std::uint8_t> byte = relayops::ParseByte(arguments[0]);
    if (!byte) {
        return Error("'set' takes a byte 0..255 ($A5, 0xA5 or 165), not " + Quoted(arguments[0]));
    }
    return {relayops::SetByte{*byte}, false, {}};
}

ParsedArguments AllArguments(std::span<const std::string_view> arguments,
                             const relayops::BoardProfile&) {
    if (arguments[0] != "on" && arguments[0] != "off") {
        return Error("'all' takes on or off, not " + Quoted(arguments[0]));
    }
    return {relayops::SwitchAll{arguments[0] == "on"}, false, {}};
}

ParsedArguments PulseArguments(std::span<const std::string_view> arguments,
                               const relayops::BoardProfile& profile) {
    const std::optional<int> relay = RelayOf(arguments[0], profile);
    if (!relay) {
        return Error(NotARelay(arguments[0], profile));
    }
    const std::optional<std::chrono::milliseconds> duration = relayops::ParseDuration(arguments[1]);
    if (!duration) {
        return Error("'pulse' takes a duration from 1ms to 1h such as 500ms, 3s or 1.5s, not " +
                     Quoted(arguments[1]));
    }
    return {relayops::PulseRelay{*relay, *duration}, false, {}};
}

// Each entry's two numbers are the fewest and most words its parser may be handed, and parsers
// that index their words rely on them. '$A5' is shown in quotes because a shell would expand it
// bare.
constexpr std::array kCommands = {
    CommandEntry{"status", "status", "show the relay byte the port holds, and each relay",
                 "tarnwick-ctl status", 0, 0, StatusArguments},
    CommandEntry{"on", "on N...", "switch relays N on, keep the others", "tarnwick-ctl on 1 3", 1,
                 kAny, SwitchArguments<relayops::RelaySwitch::kOn>},
    CommandEntry{"off", "off N...", "switch relays N off, keep the others", "tarnwick-ctl off 1", 1,
                 kAny, SwitchArguments<relayops::RelaySwitch::kOff>},
    CommandEntry{"toggle", "toggle N...", "switch relays N to the other state",
                 "tarnwick-ctl toggle 2", 1, kAny, SwitchArguments<relayops::RelaySwitch::kToggle>},
    CommandEntry{"set", "set BYTE", "latch BYTE (0..255, '$A5', 0xA5 or 165)",
                 "tarnwick-ctl set 0xA5", 1, 1, SetArguments},
    CommandEntry{"all", "all on|off", "switch every relay on or off", "tarnwick-ctl all off", 1, 1,
                 AllArguments},
    CommandEntry{"pulse", "pulse N DURATION",
                 "switch relay N over for DURATION (1ms to 1h), then back",
                 "tarnwick-ctl pulse 1 3s", 2, 2, PulseArguments},
    CommandEntry{"watch", "watch", "print the relays, then a line per change (needs tarnwickd)",
                 "tarnwick-ctl watch", 0, 0, WatchArguments},
};

}  // namespace

std::span<const CommandEntry> Commands() {
    return kCommands;
}

const CommandEntry* FindCommand(std::string_view name) {
    const auto found =
        std::find_if(kCommands.begin(), kCommands.end(),
                     [name](const CommandEntry& entry) { return entry.name == name; });
    // Points into the static table, so it stays valid for the whole run; the match is on the full
    // name, not a prefix.
    return found == kCommands.end() ? nullptr : &*found;
}

}  // namespace ctl
