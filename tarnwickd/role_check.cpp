/*
 * A command is checked against its caller's role in a fixed order, and the first rule broken gives
 * the refusal text. Rules about the role come before the relay mask, so a caller lacking the role
 * is told that, not which relays it may switch.
 */
#include "tarnwickd/role_check.h"

#include <bit>

#include "relayops/command_relays.h"
#include "relayops/relay_resolver.h"

namespace tarnwickd {
namespace {

std::string Relays(std::uint8_t mask) {
    return (std::popcount(mask) > 1 ? "relays " : "relay ") + relayops::RelayList(mask);
}

// For example "switching needs the operator role, and the broker is a viewer".
std::string Needs(const Origin& origin, std::string_view what, Role role) {
    return std::string(what) + " needs the " + std::string(RoleName(role)) + " role, and " +
           origin.caller + " is " + (origin.role == Role::kViewer ? "a " : "an ") +
           std::string(RoleName(origin.role));
}

}  // namespace

std::optional<std::string> RoleRefusal(const relayops::Command& command, const Origin& origin,
                                       std::uint8_t held_by_others) {
    // An admin passes here, so neither its relay mask nor another caller's hold limits it.
    if (std::holds_alternative<relayops::ReadStatus>(command) || origin.role == Role::kAdmin) {
        return std::nullopt;
    }
    if (std::holds_alternative<relayops::LockRelays>(command) ||
        std::holds_alternative<relayops::UnlockRelays>(command)) {
        return Needs(origin, "a lock or an unlock", Role::kAdmin);
    }
    if (origin.role == Role::kViewer) {
        return Needs(origin, "switching", Role::kOperator);
    }
    const std::uint8_t named = relayops::RelaysOf(command);
    if (const auto others = static_cast<std::uint8_t>(named & held_by_others);
        others != 0 && std::holds_alternative<relayops::ReleaseRelays>(command)) {
        return Needs(origin, "ending another caller's hold on " + Relays(others), Role::kAdmin);
    }
    // Naming relay bits 0101 with 0001 allowed leaves 0100 outside: one bit too many refuses the
    // whole command.
    if (const auto outside = static_cast<std::uint8_t>(named & ~origin.relays); outside != 0) {
        return origin.caller + " may switch " + Relays(origin.relays) + " only, not " +
               Relays(outside);
    }
    return std::nullopt;
}

}  // namespace tarnwickd
