#pragma once

#include <cstdint>
#include <string>

namespace protocol {

// The environment variable that names the folder of the service's control
// sockets, for tarnwickd and tarnwick-ctl alike, so that a test or an
// experiment never meets the service that runs on this PC.
inline constexpr const char* kSocketFolderVariable = "TARNWICK_SOCKET_DIR";
inline constexpr const char* kDefaultSocketFolder = "/run/tarnwick";

// The folder: the variable's value when it is set and not empty, otherwise
// the default.
std::string ServiceSocketFolder();

// The control socket of the service for the port at `port_address`, named
// after the port: "/run/tarnwick/378.sock".
std::string ServiceSocketPath(std::int32_t port_address);

}  // namespace protocol
