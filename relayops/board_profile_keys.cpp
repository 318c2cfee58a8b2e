/*
 * Turns one key and value line of a profile into changes to a ProfileDraft, or into a text that
 * says what is wrong. ApplyProfileKey finds the key in one of three tables, for whole keys, keys
 * with a relay number and keys with a name, and calls the reader stored there. An empty string
 * from a reader means success, and on an error the reader leaves the draft unchanged. Relay lists
 * and gaps are stored as written, with their lines, for FinishProfile to settle, so a name may be
 * used before the line that gives it.
 */
#include "relayops/board_profile_keys.h"

#include <optional>
#include <span>

#include "common/utf8_text.h"
#include "relayops/profile_text.h"
#include "relayops/relay_list.h"
#include "relayops/value_parsers.h"

namespace relayops {
namespace {

// A `KEY.N = VALUE` line, N being a relay number.
struct RelayLine {
    const common::ConfigEntry& entry;
    int relay;
    ProfileDraft& draft;

    std::size_t Index() const { return static_cast<std::size_t>(relay - 1); }
    // Const covers only the reference members themselves, so readers can change the draft through
    // a const RelayLine.
    RelayRules& Rules() const { return draft.profile.rules[Index()]; }
};

// A `KEY.NAME = VALUE` line.
struct NamedLine {
    const common::ConfigEntry& entry;
    // A view into entry.key, so a reader that keeps the name copies it into a std::string.
    std::string_view name;
    ProfileDraft& draft;
};

// `a, b and c`, with `last` before the last item.
std::string Joined(const std::vector<std::string>& items, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? last : ", ";
        }
        text += items[i];
    }
    return text;
}

template <typename T>
struct Word {
    std::string_view text;
    T value;
};

// The value among `words`, which are lowercase and matched exactly, so that
// a profile reads one way only; or what is wrong with it.
template <typename T>
std::string ReadWord(const common::ConfigEntry& entry, std::span<const Word<T>> words, T& value) {
    // The value is written only on a match, so a refused word leaves the default there.
    for (const Word<T>& word : words) {
        if (entry.value == word.text) {
            value = word.value;
            return {};
        }
    }
    // Lists the choices in table order, so a wrong word for power-on.N is answered with off, on,
    // last or keep.
    std::vector<std::string> choices;
    for (const Word<T>& word : words) {
        choices.emplace_back(word.text);
    }
    return Quoted(entry.key) + " takes " + Joined(choices, " or ") + ", not " + Quoted(entry.value);
}

constexpr Word<PowerOn> kPowerOnWords[] = {{"off", PowerOn::kOff},
                                           {"on", PowerOn::kOn},
                                           {"last", PowerOn::kLast},
                                           {"keep", PowerOn::kKeep}};
constexpr Word<FailureState> kFailureWords[] = {{"keep", FailureState::kKeep},
                                                {"off", FailureState::kOff}};
constexpr Word<bool> kPolarityWords[] = {{"normal", false}, {"inverted", true}};
constexpr Word<bool> kYesNoWords[] = {{"yes", true}, {"no", false}};
constexpr Word<bool> kEnabledWords[] = {{"enabled", true}, {"disabled", false}};

constexpr std::string_view kDurationForm = "a duration from 1ms to 1h such as 500ms, 3s or 1.5s";

std::string ReadDuration(const common::ConfigEntry& entry, std::chrono::milliseconds& value) {
    const std::optional<std::chrono::milliseconds> duration = ParseDuration(entry.value);
    if (!duration) {
        return Quoted(entry.key) + " takes " + std::string(kDurationForm) + ", not " +
               Quoted(entry.value);
    }
    value = *duration;
    return {};
}

std::string ReadName(const RelayLine& line) {
    const std::string relay_text = "relay " + std::to_string(line.relay);
    const std::string& name = line.entry.value;
    if (std::string error = NameError(name, relay_text); !error.empty()) {
        return error;
    }
    const BoardProfile& profile = line.draft.profile;
    // Each slot is compared, the relay's own too, which is why the name is stored only after both
    // loops.
    for (int other = 1; other <= kRelayCount; ++other) {
        if (SameName(profile.names[static_cast<std::size_t>(other - 1)], name)) {
            return relay_text + " is named " + Quoted(name) + " as relay " + std::to_string(other) +
                   " is (names match without regard to case)";
        }
    }
    // ReadGroup makes the matching check against relay names, since either line may come first in
    // the file.
    for (const RelayGroup& group : profile.groups) {
        if (SameName(group.name, name)) {
            return relay_text + " is named " + Quoted(name) + " as group " + Quoted(group.name) +
                   " is (names match without regard to case)";
        }
    }
    line.draft.profile.names[line.Index()] = name;
    return {};
}

std::string ReadPulse(const RelayLine& line) {
    return ReadDuration(line.entry, line.draft.profile.pulse_durations[line.Index()]);
}

std::string ReadMaxOn(const RelayLine& line) {
    const std::optional<std::chrono::milliseconds> duration =
        ParseLongDuration(line.entry.value, kLongestOnTime);
    if (!duration) {
        return Quoted(line.entry.key) +
               " takes a duration from 1ms to 24h such as 30s, 90min or 8h, not " +
               Quoted(line.entry.value);
    }
    line.Rules().max_on = *duration;
    return {};
}

std::string ReadLock(const RelayLine& line) {
    if (!common::IsValidUtf8(line.entry.value)) {
        return "the reason in " + Quoted(line.entry.key) + " is not UTF-8";
    }
    if (line.entry.value.empty()) {
        return Quoted(line.entry.key) +
               " takes the reason that refusals give, such as 'feeds the freezer', not an empty "
               "text";
    }
    line.Rules().lock = line.entry.value;
    // Set together with the rule, so wherever a lock is present CheckLockedRelays has its line to
    // report.
    line.draft.lock_lines[line.Index()] = line.entry.line;
    return {};
}

std::string ReadPowerOn(const RelayLine& line) {
    // Read into a local because power_on is optional: it must stay empty on an error, as empty and
    // keep mean different things.
    PowerOn state{};
    std::string error = ReadWord<PowerOn>(line.entry, kPowerOnWords, state);
    if (error.empty()) {
        line.Rules().power_on = state;
        line.draft.power_on_lines[line.Index()] = line.entry.line;
    }
    return error;
}

std::string ReadPowerOnDelay(const RelayLine& line) {
    return ReadDuration(line.entry, line.Rules().power_on_delay);
}

std::string ReadFailure(const RelayLine& line) {
    return ReadWord<FailureState>(line.entry, kFailureWords, line.Rules().failure);
}

std::string ReadPolarity(const RelayLine& line) {
    return ReadWord<bool>(line.entry, kPolarityWords, line.Rules().inverted);
}

std::string ReadCycle(const RelayLine& line) {
    return ReadDuration(line.entry, line.Rules().cycle);
}

std::string ReadSupply(const RelayLine& line) {
    return ReadWord<bool>(line.entry, kYesNoWords, line.Rules().supply);
}

std::string ReadGroup(const NamedLine& line) {
    if (std::string error = NameError(line.name, "a group"); !error.empty()) {
        return error;
    }
    BoardProfile& profile = line.draft.profile;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if (SameName(profile.names[static_cast<std::size_t>(relay - 1)], line.name)) {
            return "group " + Quoted(line.name) + " is named as relay " + std::to_string(relay) +
                   " is (names match without regard to case)";
        }
    }
    for (const RelayGroup& group : profile.groups) {
        if (SameName(group.name, line.name)) {
            return "group " + Quoted(line.name) + " is named as group " + Quoted(group.name) +
                   " is (names match without regard to case)";
        }
    }
    // The split gets no profile, so it cannot tell whether the items name relays; a relay.N line
    // further down may still give one its name.
    RelayListItems list = SplitRelayList(line.entry.key, line.entry.value);
    if (!list.error.empty()) {
        return list.error;
    }
    // The group and its list are added together after the last check, which keeps groups[i] and
    // group_lists[i] a pair: the third group is index 2 in both. The mask is 0 until FinishProfile
    // resolves the list.
    profile.groups.push_back({std::string(line.name), 0});
    line.draft.group_lists.push_back({line.entry.key, line.entry.line, std::move(list.items)});
    return {};
}

std::string ReadInterlock(const NamedLine& line) {
    if (std::string error = NameError(line.name, "an interlock"); !error.empty()) {
        return error;
    }
    BoardProfile& profile = line.draft.profile;
    for (const Interlock& interlock : profile.interlocks) {
        if (SameName(interlock.name, line.name)) {
            return "interlock " + Quoted(line.name) + " is named as interlock " +
                   Quoted(interlock.name) + " is (names match without regard to case)";
        }
    }
    RelayListItems list = SplitRelayList(line.entry.key, line.entry.value);
    if (!list.error.empty()) {
        return list.error;
    }
    if (list.items.size() < 2) {
        return Quoted(line.entry.key) + " lists one relay: an interlock takes two relays or more";
    }
    // Starts with the default gap, which ApplyGaps replaces if the file has an interlock-gap line
    // for this name, before or after this one.
    profile.interlocks.push_back({std::string(line.name), 0, kDefaultInterlockGap});
    line.draft.interlock_lists.push_back({line.entry.key, line.entry.line, std::move(list.items)});
    return {};
}

std::string ReadInterlockGap(const NamedLine& line) {
    // Only the exact text 0 means no gap here; any other text has to pass ParseDuration.
    std::optional<std::chrono::milliseconds> gap =
        line.entry.value == "0" ? std::chrono::milliseconds(0) : ParseDuration(line.entry.value);
    if (!gap) {
        return Quoted(line.entry.key) + " takes 0 for no gap or " + std::string(kDurationForm) +
               ", not " + Quoted(line.entry.value);
    }
    // Stored without looking for the interlock, which may stand on a later line; ApplyGaps matches
    // the two by name.
    line.draft.gaps.push_back({line.entry.key, line.entry.line, std::string(line.name), *gap});
    return {};
}

std::string ReadBoardName(const common::ConfigEntry& entry, ProfileDraft& draft) {
    // An empty board_name in the profile means that none was given, so an empty value cannot be
    // accepted as a name.
    if (entry.value.empty() || !common::IsValidUtf8(entry.value)) {
        return Quoted(entry.key) + " takes the board's name in UTF-8, such as 'Bench 7', not " +
               Quoted(entry.value);
    }
    draft.profile.board_name = entry.value;
    return {};
}

std::string ReadUnnamedRelays(const common::ConfigEntry& entry, ProfileDraft& draft) {
    return ReadWord<bool>(entry, kEnabledWords, draft.profile.unnamed_relays_enabled);
}

struct BoardKey {
    std::string_view key;
    std::string (*read)(const common::ConfigEntry&, ProfileDraft&);
};

constexpr BoardKey kBoardKeys[] = {
    {"board-name", ReadBoardName},
    {"unnamed-relays", ReadUnnamedRelays},
};

struct RelayKey {
    std::string_view family;
    std::string (*read)(const RelayLine&);
};

struct NamedKey {
    std::string_view family;
    std::string (*read)(const NamedLine&);
};

// An entry here serves both the lookup in ApplyProfileKey and the list in KnownKeys. Families are
// compared whole, so power-on and power-on-delay cannot be confused, and the order matters only to
// the message.
constexpr RelayKey kRelayKeys[] = {
    {"relay", ReadName},      {"pulse", ReadPulse},       {"max-on", ReadMaxOn},
    {"lock", ReadLock},       {"power-on", ReadPowerOn},  {"power-on-delay", ReadPowerOnDelay},
    {"failure", ReadFailure}, {"polarity", ReadPolarity}, {"cycle", ReadCycle},
    {"supply", ReadSupply},
};

constexpr NamedKey kNamedKeys[] = {
    {"group", ReadGroup},
    {"interlock", ReadInterlock},
    {"interlock-gap", ReadInterlockGap},
};

// Built from the tables, so a new key shows up in the message for unknown keys by itself: board
// keys first, then the .N and .NAME families.
std::string KnownKeys() {
    std::vector<std::string> keys;
    for (const BoardKey& key : kBoardKeys) {
        keys.emplace_back(key.key);
    }
    for (const RelayKey& key : kRelayKeys) {
        keys.push_back(std::string(key.family) + ".N");
    }
    for (const NamedKey& key : kNamedKeys) {
        keys.push_back(std::string(key.family) + ".NAME");
    }
    return Joined(keys, " and ");
}

}  // namespace

// Traced for power-on.3: no board key matches, the dot is at index 8, the family is power-on and
// the suffix 3, so ReadPowerOn runs for relay 3.
std::string ApplyProfileKey(const common::ConfigEntry& entry, ProfileDraft& draft) {
    for (const BoardKey& key : kBoardKeys) {
        if (key.key == entry.key) {
            return key.read(entry, draft);
        }
    }
    // The first dot splits the key, so in group.a.b the name is a.b, and NameError decides whether
    // that may be a name.
    const std::size_t dot = entry.key.find('.');
    if (dot != std::string::npos) {
        const std::string_view family = std::string_view(entry.key).substr(0, dot);
        const std::string_view suffix = std::string_view(entry.key).substr(dot + 1);
        for (const RelayKey& key : kRelayKeys) {
            if (key.family == family) {
                const std::optional<int> relay = ParseRelay(suffix);
                // The family is known here, so relay.9 gets a message about the number instead of
                // the unknown-key text.
                if (!relay) {
                    return Quoted(entry.key) + ": relays are numbered 1 to 8";
                }
                return key.read({entry, *relay, draft});
            }
        }
        for (const NamedKey& key : kNamedKeys) {
            if (key.family == family) {
                return key.read({entry, suffix, draft});
            }
        }
    }
    return "unknown key " + Quoted(entry.key) + ": the keys are " + KnownKeys();
}

}  // namespace relayops
