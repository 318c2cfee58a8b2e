/*
 * Tells whether a service runs by connecting to its Unix socket. ConnectToService does the work
 * and reports failure as an errno value; ServiceAnswers reduces that to yes or no and closes the
 * socket at once, and AnsweringServicePort asks it port by port. HeldByServiceMessage only builds
 * text and probes nothing, so its caller must already know the served port.
 */
#include "protocol/service_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/port_access.h"
#include "protocol/service_socket.h"

namespace protocol {
namespace {

// Long enough for a service that is busy latching, short enough that a
// window's start never seems to hang on it.
constexpr std::chrono::milliseconds kProbeLimit{1000};

}  // namespace

ServiceConnection ConnectToService(std::int32_t port_address, std::chrono::milliseconds limit) {
    ServiceConnection connection;
    connection.path = ServiceSocketPath(port_address);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below takes the terminating NUL along, so a path that exactly fills sun_path is
    // already too long.
    if (connection.path.size() >= sizeof address.sun_path) {
        connection.error = ENAMETOOLONG;
        return connection;
    }
    std::memcpy(address.sun_path, connection.path.c_str(), connection.path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        connection.error = errno;
        return connection;
    }
    // A local stream socket's connect waits for room in the listener's
    // backlog for as long as the send timeout allows.
    const auto limit_us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    timeval timeout{};
    // 1500 ms becomes 1 s and 500000 us. The socket option reads zero as no timeout, so `limit`
    // has to be above 0 to bound the wait.
    timeout.tv_sec = static_cast<time_t>(limit_us / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(limit_us % 1000000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int connected = -1;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        // Saved before close(), which may overwrite errno.
        connection.error = errno;
        ::close(fd);
        return connection;
    }
    connection.fd = fd;
    return connection;
}

bool ServiceAnswers(std::int32_t port_address) {
    const ServiceConnection service = ConnectToService(port_address, kProbeLimit);
    if (service.fd < 0) {
        return false;
    }
    ::close(service.fd);
    return true;
}

std::optional<std::int32_t> AnsweringServicePort() {
    // Stops at the first answer; a hung service costs up to kProbeLimit before the next port is
    // tried.
    for (const std::int32_t port : board::kStandardPortAddresses) {
        if (ServiceAnswers(port)) {
            return port;
        }
    }
    return std::nullopt;
}

std::string HeldByServiceMessage(std::int32_t served_port, std::string_view binding_error) {
    // Even eight hex digits make only 37 characters, so the command is never cut short.
    char example[64];
    std::snprintf(example, sizeof example, "tarnwick-ctl --port 0x%X status",
                  static_cast<unsigned>(served_port));
    return "tarnwickd, the Tarnwick service, holds the port at " +
           board::PortAddressName(served_port) + " for its whole run and serves it through " +
           ServiceSocketPath(served_port) +
           ". Switch the relays with tarnwick-ctl, which goes through the service (" + example +
           "), or stop the service first (sudo systemctl stop tarnwickd). The port driver says: " +
           std::string(binding_error);
}

}  // namespace protocol
