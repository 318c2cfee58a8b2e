/*
 * Turns a profile's text into a BoardProfile and answers questions about a finished one. Parsing
 * goes from text to entries to a draft that each entry changes in turn, and stops at the first
 * error, which comes back with an empty profile. The lookups express relays as mask bits, relay 1
 * being bit 0.
 */
#include "relayops/board_profile.h"

#include <map>

#include "common/ascii_text.h"
#include "common/config_file.h"
#include "relayops/board_profile_checks.h"
#include "relayops/board_profile_keys.h"
#include "relayops/profile_text.h"

namespace relayops {
namespace {

std::string LinePrefix(int line) {
    return "line " + std::to_string(line) + ": ";
}

}  // namespace

BoardProfileResult ParseBoardProfile(std::string_view text) {
    const common::ConfigFileResult lines = common::ParseConfigFile(text);
    if (!lines.error.empty()) {
        return {{}, lines.error};
    }
    ProfileDraft draft;
    // A key given twice would leave the reader guessing which one counts.
    std::map<std::string, int, std::less<>> first_lines;
    for (const common::ConfigEntry& entry : lines.entries) {
        // emplace leaves an existing key's value alone, so `first` still holds the earlier line
        // for the message.
        const auto [first, added] = first_lines.emplace(entry.key, entry.line);
        if (!added) {
            return {{},
                    LinePrefix(entry.line) + Quoted(entry.key) + " is given twice, first on line " +
                        std::to_string(first->second)};
        }
        if (std::string error = ApplyProfileKey(entry, draft); !error.empty()) {
            return {{}, LinePrefix(entry.line) + error};
        }
    }
    // Runs only after the last entry, when the draft holds all that the text gives.
    if (const std::optional<LineError> error = FinishProfile(draft)) {
        return {{}, LinePrefix(error->line) + error->text};
    }
    return {std::move(draft.profile), {}};
}

bool SameName(std::string_view a, std::string_view b) {
    return common::EqualIgnoringAsciiCase(a, b);
}

std::uint8_t InvertedRelays(const BoardProfile& profile) {
    std::uint8_t relays = 0;
    for (std::size_t i = 0; i < profile.rules.size(); ++i) {
        if (profile.rules[i].inverted) {
            // Rules 0 and 2 inverted give 0x05, relays 1 and 3.
            relays = static_cast<std::uint8_t>(relays | (1U << i));
        }
    }
    return relays;
}

const Interlock* InterlockOf(const BoardProfile& profile, int relay) {
    // Relay 0 would make the shift below negative, which is undefined.
    if (relay < 1 || relay > kRelayCount) {
        return nullptr;
    }
    // The first match in profile order wins; the pointer returned points into `profile` and must
    // not outlive it.
    for (const Interlock& interlock : profile.interlocks) {
        if ((interlock.relays & (1U << (relay - 1))) != 0) {
            return &interlock;
        }
    }
    return nullptr;
}

}  // namespace relayops
