#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "relayops/board_profile.h"

namespace ctl {

inline constexpr int kExitDone = 0;
inline constexpr int kExitPortUnusable = 1;
inline constexpr int kExitUsage = 2;
// The command line was fine, the board's profile is not.
inline constexpr int kExitConfiguration = 3;
// A rule of the board profile refused the command (a lock, a hold, an
// interlock): nothing was latched.
inline constexpr int kExitRefused = 4;
// Ended by a termination signal N: 128 + N, as a shell reports it.
inline constexpr int kExitSignalBase = 128;

// The whole program on the words after its name and the board's profile as
// it was read: checks the command line, refuses a profile with an error
// (--help and --version still work), then has the tarnwickd that serves the
// port run the command through its control socket, or, when none serves it,
// binds the port driver from the environment (holding the port until it
// returns) and runs the command itself; prints to `out` (the status) and
// `err` (diagnostics). `watch` needs the service. With --url or TARNWICK_URL
// the command goes to that service over HTTP(S) instead, the profile
// unread. Returns the exit code.
int RunCtl(std::span<const std::string_view> words, const relayops::BoardProfileResult& profile,
           std::ostream& out, std::ostream& err);

}  // namespace ctl
