/*
 * Reads a profile's relay list in two steps. SplitRelayList cuts the value into items and needs no
 * profile. ResolveRelayList turns the items into a mask, so the profile's names and groups must be
 * filled in before it runs. Both give up at the first error and then return no items or no relays.
 */
#include "relayops/relay_list.h"

#include <optional>

#include "common/ascii_text.h"
#include "relayops/profile_text.h"
#include "relayops/value_parsers.h"

namespace relayops {
namespace {

constexpr std::string_view kListForm =
    "a list is relay numbers or names separated by commas, such as 1, 3, Fan";

std::optional<int> NamedRelay(std::string_view item, const BoardProfile& profile) {
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        // The empty names of unnamed relays are compared too, which relies on SplitRelayList
        // letting no empty item through.
        if (SameName(profile.names[static_cast<std::size_t>(relay - 1)], item)) {
            return relay;
        }
    }
    return std::nullopt;
}

bool IsGroupName(std::string_view item, const BoardProfile& profile) {
    for (const RelayGroup& group : profile.groups) {
        if (SameName(group.name, item)) {
            return true;
        }
    }
    return false;
}

}  // namespace

RelayListItems SplitRelayList(std::string_view key, std::string_view value) {
    // A blank value is caught here to get its own message, since the loop would report it as an
    // empty item.
    if (common::TrimmedBlanks(value).empty()) {
        return {{}, Quoted(key) + " lists no relays: " + std::string(kListForm)};
    }
    RelayListItems list;
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view item = common::TrimmedBlanks(value.substr(0, comma));
        // What follows the last comma is an item too, so "1,,3", ",1" and "1," are all refused
        // here.
        if (item.empty()) {
            return {{}, Quoted(key) + " has an empty item: " + std::string(kListForm)};
        }
        list.items.emplace_back(item);
        if (comma == std::string_view::npos) {
            return list;
        }
        value.remove_prefix(comma + 1);
    }
}

RelayListMask ResolveRelayList(std::string_view key, const std::vector<std::string>& items,
                               const BoardProfile& profile) {
    RelayListMask list;
    for (const std::string& item : items) {
        std::optional<int> relay = ParseRelay(item);
        // A number that is no relay, such as 9, is told the valid range and is not looked up as a
        // name.
        if (!relay && IsDecimalNumber(item)) {
            return {0, Quoted(key) + " lists " + Quoted(item) + ": relays are numbered 1 to 8"};
        }
        if (!relay) {
            relay = NamedRelay(item, profile);
        }
        if (!relay) {
            // The group lookup only chooses the wording, as both cases are refused.
            const std::string_view what = IsGroupName(item, profile)
                                              ? ", a group: a list takes relays only, "
                                              : ", which is no relay's name: a list takes ";
            return {0, Quoted(key) + " lists " + Quoted(item) + std::string(what) +
                           "relay numbers 1 to 8 and the names relay.N gives"};
        }
        const auto bit = static_cast<std::uint8_t>(1U << (*relay - 1));
        // The test is on the relay and not on the text: when relay 3 is called Fan, "3, Fan" finds
        // bit 4 already set and is refused as a repeat.
        if ((list.relays & bit) != 0) {
            return {0, Quoted(key) + " lists relay " + std::to_string(*relay) + " twice"};
        }
        list.relays |= bit;
    }
    return list;
}

}  // namespace relayops
