#pragma once

#include <span>
#include <string>
#include <variant>

#include "tarnwickd/service.h"

namespace tarnwickd {

// The whole configuration of a run from its arguments: the options (command
// line over the config file), then the board profile with the names and
// pulse lengths the options override. Read at the start and again on
// SIGHUP; the error names its file and line.
std::variant<Configuration, std::string> ReadConfiguration(std::span<const std::string> args,
                                                           const OptionSources& sources);

// The board profile read for `options`, with their overrides.
std::variant<Configuration, std::string> CompleteConfiguration(ServiceOptions options);

}  // namespace tarnwickd
