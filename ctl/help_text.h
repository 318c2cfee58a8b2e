#pragma once

#include <string>

namespace ctl {

// What --help prints: the synopsis, every command with an example, the
// options, where relay names come from, the exit codes and the environment
// variables.
std::string HelpText();

// What --version prints, "tarnwick-ctl 1.0.0.0", without a newline.
std::string VersionText();

}  // namespace ctl
