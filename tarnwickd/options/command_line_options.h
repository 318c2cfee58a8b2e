#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnwickd/options/option_row.h"

namespace tarnwickd {

// Reads `args` (without the program name) with getopt_long. The rows for
// the command line only are applied at once, and --help or --version ends
// the reading there; the other settings go to `settings`, to be applied
// after the config file's so that they override it. Returns what is wrong.
std::optional<std::string> ReadCommandLine(std::span<const std::string> args,
                                           GatheredOptions& gathered,
                                           std::vector<OptionValue>& settings);

}  // namespace tarnwickd
