#include "relayops/board_profile.h"

#include <algorithm>
#include <map>

#include "common/ascii_text.h"
#include "common/config_file.h"
#include "common/utf8_text.h"
#include "relayops/value_parsers.h"

namespace relayops {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// `7`, `-3`, `+12`, `1.5`: text that anyone, a script or a person, takes for
// a number, so that a name of that form would be mistaken for a relay number.
bool IsDecimalNumber(std::string_view text) {
    if (text.starts_with('+') || text.starts_with('-')) {
        text.remove_prefix(1);
    }
    bool digit = false;
    bool point = false;
    for (const char c : text) {
        if (IsDigit(c)) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::string NameError(const BoardProfile& profile, int relay, std::string_view name) {
    const std::string relay_text = "relay " + std::to_string(relay);
    if (!common::IsValidUtf8(name)) {
        return "the name of " + relay_text + " is not UTF-8";
    }
    if (name.empty()) {
        return relay_text + " has an empty name";
    }
    if (ParseRelay(name) || IsDecimalNumber(name)) {
        return Quoted(name) + " is a number, not a name for " + relay_text;
    }
    for (int other = 1; other <= kRelayCount; ++other) {
        if (SameName(profile.names[static_cast<std::size_t>(other - 1)], name)) {
            return relay_text + " is named " + Quoted(name) + " as relay " + std::to_string(other) +
                   " is (names match without regard to case)";
        }
    }
    return {};
}

// Puts one line's value into `profile`; returns what is wrong with it, or empty.
std::string Apply(const common::ConfigEntry& entry, BoardProfile& profile) {
    const std::size_t dot = entry.key.find('.');
    const std::string_view family = std::string_view(entry.key).substr(0, dot);
    if (dot == std::string::npos || (family != "relay" && family != "pulse")) {
        return "unknown key " + Quoted(entry.key) + ": the keys are relay.N and pulse.N";
    }
    const std::optional<int> relay = ParseRelay(std::string_view(entry.key).substr(dot + 1));
    if (!relay) {
        return Quoted(entry.key) + ": relays are numbered 1 to 8";
    }
    const auto index = static_cast<std::size_t>(*relay - 1);
    if (family == "relay") {
        std::string error = NameError(profile, *relay, entry.value);
        if (error.empty()) {
            profile.names[index] = entry.value;
        }
        return error;
    }
    const std::optional<std::chrono::milliseconds> duration = ParseDuration(entry.value);
    if (!duration) {
        return Quoted(entry.key) +
               " takes a duration from 1ms to 1h such as 500ms, 3s or 1.5s, not " +
               Quoted(entry.value);
    }
    profile.pulse_durations[index] = *duration;
    return {};
}

}  // namespace

BoardProfileResult ParseBoardProfile(std::string_view text) {
    const common::ConfigFileResult lines = common::ParseConfigFile(text);
    if (!lines.error.empty()) {
        return {{}, lines.error};
    }
    BoardProfile profile;
    // A key given twice would leave the reader guessing which one counts.
    std::map<std::string, int, std::less<>> first_lines;
    for (const common::ConfigEntry& entry : lines.entries) {
        const std::string where = "line " + std::to_string(entry.line) + ": ";
        const auto [first, added] = first_lines.emplace(entry.key, entry.line);
        if (!added) {
            return {{},
                    where + Quoted(entry.key) + " is given twice, first on line " +
                        std::to_string(first->second)};
        }
        if (std::string error = Apply(entry, profile); !error.empty()) {
            return {{}, where + error};
        }
    }
    return {profile, {}};
}

bool SameName(std::string_view a, std::string_view b) {
    return common::EqualIgnoringAsciiCase(a, b);
}

}  // namespace relayops
