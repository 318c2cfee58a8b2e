#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relayops/board_profile.h"

namespace relayops {

struct RelayListItems {
    std::vector<std::string> items;  // as written, without the spaces around them
    std::string error;               // empty when the list is well formed
};

// The items of a profile's relay list, `1, 3, Fan`, read from the value of
// `key`; refuses a list without items and an empty item.
RelayListItems SplitRelayList(std::string_view key, std::string_view value);

struct RelayListMask {
    std::uint8_t relays = 0;  // relay n is bit n-1
    std::string error;        // empty when every item is a relay, once
};

// The relays that `items` (from SplitRelayList) name: relay numbers, and the
// names of `profile`'s relays matched with SameName.
RelayListMask ResolveRelayList(std::string_view key, const std::vector<std::string>& items,
                               const BoardProfile& profile);

}  // namespace relayops
