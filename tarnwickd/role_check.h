#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "relayops/command.h"
#include "tarnwickd/origin.h"

namespace tarnwickd {

// Why `origin`'s role does not let it send `command`, or nothing. Reading
// is every role's; a change is an operator's, on its relays only (a whole
// byte names every relay); a lock or an unlock is an admin's; and so is a
// release of relays that `held_by_others` (a mask) says another caller
// holds.
std::optional<std::string> RoleRefusal(const relayops::Command& command, const Origin& origin,
                                       std::uint8_t held_by_others);

}  // namespace tarnwickd
