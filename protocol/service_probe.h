#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

// A connection to the control socket of the tarnwickd that serves one port,
// or why there is none.
struct ServiceConnection {
    int fd = -1;       // connected, close-on-exec; the caller closes it
    int error = 0;     // errno of the failed socket() or connect() when fd < 0
    std::string path;  // the socket's path, for messages
};

// Connects to the service for the port at `port_address` (ServiceSocketPath),
// giving up after `limit` when the service takes no connection: a service
// that hangs with its backlog full. ENOENT (no socket) and ECONNREFUSED (a
// socket file nobody listens on any more) mean that no service runs.
ServiceConnection ConnectToService(std::int32_t port_address, std::chrono::milliseconds limit);

// Whether a tarnwickd serves the port at `port_address`: its control socket
// takes a connection within a moment. Sends nothing.
bool ServiceAnswers(std::int32_t port_address);

// The first standard port ($378, $278, $3BC) whose service answers: a
// program that binds every port, as the window does, is blocked by a
// service for any of them.
std::optional<std::int32_t> AnsweringServicePort();

// The message for a program that could not bind the port driver
// (`binding_error`) while the service for `served_port` answers: who holds
// the port, and what to do instead.
std::string HeldByServiceMessage(std::int32_t served_port, std::string_view binding_error);

}  // namespace protocol
