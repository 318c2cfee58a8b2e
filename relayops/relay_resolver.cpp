/*
 * Turns the words and JSON values that name relays into a relay number or a mask, and masks and
 * names back into text for messages. The ResolveRelays functions first try ResolveRelay and look
 * for a group only when that finds nothing. The text and JSON forms share the name and group
 * lookups but differ on numbers, which JSON has to send as numbers.
 */
#include "relayops/relay_resolver.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "relayops/board_profile.h"
#include "relayops/json_number.h"
#include "relayops/value_parsers.h"

namespace relayops {
namespace {

std::optional<int> RelayWithName(std::string_view name, const RelayNames& names) {
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::string& candidate = names[static_cast<std::size_t>(relay - 1)];
        // Unnamed relays hold an empty string and are skipped, so that an empty word does not name
        // one of them.
        if (!candidate.empty() && SameName(candidate, name)) {
            return relay;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> ResolveRelay(std::string_view text, const RelayNames& names) {
    const std::optional<int> number = ParseRelay(text);
    // The number is tried first, and names are searched only when the word is not a relay number.
    return number ? number : RelayWithName(text, names);
}

std::optional<int> ResolveRelay(const nlohmann::json& value, const RelayNames& names) {
    if (value.is_string()) {
        return RelayWithName(value.get_ref<const std::string&>(), names);
    }
    const std::optional<std::int64_t> number = WholeNumber(value, 1, kRelayCount);
    // WholeNumber has already limited the value to 1 to kRelayCount, so the narrowing to int loses
    // nothing.
    return number ? std::optional(static_cast<int>(*number)) : std::nullopt;
}

const RelayGroup* FindGroup(std::string_view name, const BoardProfile& profile) {
    for (const RelayGroup& group : profile.groups) {
        if (SameName(group.name, name)) {
            // The pointer leads into the profile's own groups, so it is valid only as long as the
            // profile lives and its groups are not changed. The first match wins.
            return &group;
        }
    }
    return nullptr;
}

std::optional<std::uint8_t> ResolveRelays(std::string_view text, const BoardProfile& profile) {
    // A relay goes before a group, so a name that both carry means the relay.
    if (const std::optional<int> relay = ResolveRelay(text, profile.names)) {
        return RelayMask(*relay);
    }
    const RelayGroup* group = FindGroup(text, profile);
    return group ? std::optional(group->relays) : std::nullopt;
}

std::optional<std::uint8_t> ResolveRelays(const nlohmann::json& value,
                                          const BoardProfile& profile) {
    if (const std::optional<int> relay = ResolveRelay(value, profile.names)) {
        return RelayMask(*relay);
    }
    // This must precede the group lookup, because get_ref throws when the value is not a string.
    // Numbers out of range end here.
    if (!value.is_string()) {
        return std::nullopt;
    }
    const RelayGroup* group = FindGroup(value.get_ref<const std::string&>(), profile);
    return group ? std::optional(group->relays) : std::nullopt;
}

std::string RelayList(std::uint8_t relays) {
    std::string text;
    // Relays are listed in ascending order, and an empty mask gives an empty text.
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if ((relays & RelayMask(relay)) != 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(relay);
        }
    }
    return text;
}

std::string NamedRelaysAndGroups(const BoardProfile& profile, char quote) {
    std::string text = NamedRelays(profile.names, quote);
    // The first group is introduced by this text and the later ones by a comma. Without groups
    // nothing is added, and without relay names the result starts directly with "; groups ".
    std::string_view separator = "; groups ";
    for (const RelayGroup& group : profile.groups) {
        text += std::string(separator) + quote + group.name + quote + " (" +
                RelayList(group.relays) + ")";
        separator = ", ";
    }
    return text;
}

std::string NamedRelays(const RelayNames& names, char quote) {
    std::string text;
    std::string_view separator = "; the profile names ";
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::string& name = names[static_cast<std::size_t>(relay - 1)];
        // The introduction is written along with the first name found, not before the loop, so a
        // profile without names gives an empty text.
        if (!name.empty()) {
            text +=
                std::string(separator) + quote + name + quote + " (" + std::to_string(relay) + ")";
            separator = ", ";
        }
    }
    return text;
}

}  // namespace relayops
