#pragma once

#include <string>
#include <vector>

#include "tarnwickd/service_options.h"

namespace tarnwickd {

// The settings that differ between the running configuration and `fresh`
// but take effect only at the next start (the port, the broker and its
// login, the topics, the HTTP address and certificate), by their keys: a
// reload names them instead of changing them under running clients.
std::vector<std::string> SettingsNeedingRestart(const ServiceOptions& running,
                                                const ServiceOptions& fresh);

}  // namespace tarnwickd
