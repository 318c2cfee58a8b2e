/*
 * Sends state lines to systemd over a connected Unix datagram socket. The constructor reads the
 * environment, connects once and works out the watchdog interval; Send uses that socket and the
 * destructor closes it. Without a usable socket fd_ stays -1 and Send returns false.
 */
#include "tarnwickd/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tarnwickd {

namespace {

// An unsigned number in an environment variable, if it is one.
std::optional<unsigned long long> NumberIn(const char* name) {
    const char* text = std::getenv(name);
    if (!text || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Anything after the digits refuses the whole value: "30s" stops at the 's'.
    if (*end != '\0') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

SystemdNotifier::SystemdNotifier() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // '@' names a socket in the abstract namespace.
    if (!path || (path[0] != '/' && path[0] != '@') ||
        std::strlen(path) >= sizeof address.sun_path) {
        // Leaving here skips the watchdog variables as well; a failed connect below does not.
        return;
    }
    std::memcpy(address.sun_path, path, std::strlen(path));
    if (path[0] == '@') {
        address.sun_path[0] = '\0';
    }
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The length counts just the path's own bytes, because in an abstract name trailing zeros
    // would be part of the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(path));
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd_);
        fd_ = -1;
    }
    const auto usec = NumberIn("WATCHDOG_USEC");
    const auto pid = NumberIn("WATCHDOG_PID");
    // A watchdog meant for another process (the one that forked us) is not ours.
    if (usec && *usec > 0 && (!pid || *pid == static_cast<unsigned long long>(getpid()))) {
        watchdog_ = std::chrono::microseconds(*usec);
    }
}

SystemdNotifier::~SystemdNotifier() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool SystemdNotifier::Send(std::string_view state) const {
    if (fd_ < 0) {
        return false;
    }
    // MSG_NOSIGNAL makes a lost peer an error return instead of a SIGPIPE.
    return send(fd_, state.data(), state.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(state.size());
}

}  // namespace tarnwickd
