#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace ctl {

inline constexpr int kExitDone = 0;
inline constexpr int kExitPortUnusable = 1;
inline constexpr int kExitUsage = 2;
// Ended by a termination signal N: 128 + N, as a shell reports it.
inline constexpr int kExitSignalBase = 128;

// The whole program on the words after its name: checks the command line,
// binds the port driver from the environment (holding the port until it
// returns), runs the command and prints to `out` (the status) and `err`
// (diagnostics). Returns the exit code.
int RunCtl(std::span<const std::string_view> words, std::ostream& out, std::ostream& err);

}  // namespace ctl
