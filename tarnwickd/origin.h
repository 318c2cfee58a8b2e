#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwickd {

// What a caller may do. A viewer reads (status, events, the history, the
// metrics); an operator also switches, pulses, cycles and holds, on its
// relays; an admin also locks, unlocks and ends another caller's hold.
enum class Role { kViewer, kOperator, kAdmin };

// "viewer", "operator", "admin".
std::string_view RoleName(Role role);
// The role of that name; nothing for any other word.
std::optional<Role> RoleNamed(std::string_view name);

// Who is behind a command, as the history keeps it; what a door does not
// know stays empty. Never a secret: a token is named, never quoted.
struct Identity {
    std::string user;                 // an HTTP user's name, or a token's name
    std::string login;                // with `user`: "password" or "token"
    std::string address;              // the HTTP client's address
    std::optional<std::int64_t> uid;  // a socket peer's credentials
    std::optional<std::int64_t> gid;
    std::optional<std::int64_t> pid;
    std::string program;  // a socket peer's program name, when the service may see it
    friend bool operator==(const Identity&, const Identity&) = default;
};

// Where a command came from: the door, and who at that door, as the log
// names them ("socket" and "pid 812 uid 1000 gid 7"; "http" and "user ann
// from 192.0.2.7"; "mqtt" and "the broker"; "service" for its own start
// state and pulse ends), with what the caller may do.
struct Origin {
    std::string door;
    std::string caller;
    Identity identity = {};
    Role role = Role::kOperator;
    std::uint8_t relays = 0xFF;  // the relays an operator may change (a mask)
};

}  // namespace tarnwickd
