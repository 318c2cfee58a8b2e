#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tarnwickd/service_options.h"

namespace tarnwickd {

// What is wrong with `url` as the web panel's address that Home Assistant
// links from the device page, with the fix; nothing when it is an http:// or
// https:// URL with a host, an optional port of 1 to 65535, no user name or
// password, and no space or control character.
std::optional<std::string> PanelUrlProblem(std::string_view url);

// The device's configuration_url: http-url when given; else, when the HTTP
// door listens beyond loopback, http(s)://HOST:PORT/ on `host_name` and the
// listen port (https with http-cert); else empty, for no link: a door on
// loopback only cannot be reached from Home Assistant's browser. Empty too
// when `host_name` would not make a URL.
std::string PanelUrl(const ServiceOptions& options, std::string_view host_name);

// gethostname(2); empty when there is none.
std::string MachineHostName();

}  // namespace tarnwickd
