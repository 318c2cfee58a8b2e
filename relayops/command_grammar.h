#pragma once

#include <string>

#include "relayops/command.h"

namespace relayops {

// `command` as tarnwick-ctl's words write it ("on 1 3", "pulse 2 500ms").
std::string CommandWords(const Command& command);

}  // namespace relayops
