/*
 * One small table pairs each role with its word and serves both directions, so the two lookups
 * cannot disagree. Both walk it in order and return the first match.
 */
#include "tarnwickd/origin.h"

#include <array>
#include <utility>

namespace tarnwickd {
namespace {

constexpr std::array<std::pair<std::string_view, Role>, 3> kRoles{{
    {"viewer", Role::kViewer},
    {"operator", Role::kOperator},
    {"admin", Role::kAdmin},
}};

}  // namespace

std::string_view RoleName(Role role) {
    for (const auto& [name, known] : kRoles) {
        if (known == role) {
            return name;
        }
    }
    // A value outside the table is named as the role with the fewest rights.
    return "viewer";
}

std::optional<Role> RoleNamed(std::string_view name) {
    for (const auto& [known_name, role] : kRoles) {
        if (known_name == name) {
            return role;
        }
    }
    return std::nullopt;
}

}  // namespace tarnwickd
