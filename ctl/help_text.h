#pragma once

#include <string>

namespace ctl {

// What --help prints: the synopsis, every command with an example, the
// options, the exit codes and the driver's environment variables.
std::string HelpText();

// What --version prints, "tarnwick-ctl 1.0.0.0", without a newline.
std::string VersionText();

}  // namespace ctl
