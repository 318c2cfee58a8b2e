#pragma once

#include <ostream>
#include <string_view>

#include "relayops/board_profile.h"

namespace ctl {

// The word, alone on the command line, that lists the profile's names for
// the shell completions instead of running a command. Not in --help: it is
// the completions' own.
inline constexpr std::string_view kCompletionNamesWord = "__complete-names";

// Prints a line for each named relay, "relay 3 Bench PSU", then for each
// group, "group 1,2 dut", so that a completion splits off two words and
// keeps the rest, blanks and all, as the name. Touches no port: a TAB must
// not wait for one. A profile that cannot be read lists nothing and is
// reported as any command reports it.
int PrintCompletionNames(const relayops::BoardProfileResult& profile, std::ostream& out,
                         std::ostream& err);

}  // namespace ctl
