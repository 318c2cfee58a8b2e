#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "relayops/board_profile.h"
#include "relayops/relay_status.h"

namespace relayops {

// The relay (1..8) that a word names: its number, one digit, or its name in
// `names`, matched as SameName matches. What every reader of a relay word
// asks (ctl's words, a door's path or topic).
std::optional<int> ResolveRelay(std::string_view text, const RelayNames& names);

// The relay that a JSON value names: a whole number 1 to 8, or a string that
// is a relay's name in `names`. A string of digits is no name (a profile
// refuses such names), so "3" names nothing: the client meant a number and
// must send one.
std::optional<int> ResolveRelay(const nlohmann::json& value, const RelayNames& names);

// The relays (a mask) that a word names: a relay as ResolveRelay reads it,
// or a group of `profile`, matched as SameName matches.
std::optional<std::uint8_t> ResolveRelays(std::string_view text, const BoardProfile& profile);

// The relays that a JSON value names: a relay as ResolveRelay reads it, or a
// string that is a group's name.
std::optional<std::uint8_t> ResolveRelays(const nlohmann::json& value, const BoardProfile& profile);

// The group called `name`, or null.
const RelayGroup* FindGroup(std::string_view name, const BoardProfile& profile);

// The names there are, for a message about a relay that is none:
// "; the profile names 'PSU' (1), 'Fan' (8)" with each name between two
// `quote`s, or empty when no relay has a name.
std::string NamedRelays(const RelayNames& names, char quote);

// NamedRelays, then the groups: "; the profile names 'PSU' (1); groups 'dut' (1, 2)".
std::string NamedRelaysAndGroups(const BoardProfile& profile, char quote);

// "1, 2": the relays of `relays`, a mask.
std::string RelayList(std::uint8_t relays);

}  // namespace relayops
