#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnwickd {

// Where the HTTP door listens: a numeric address and a port, never a host
// name, so that what a config says is what is bound, whatever DNS answers.
struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool ipv6 = false;
    std::string text;  // as given, for the log
};

// `127.0.0.1:8080`, `0.0.0.0:80`, `[::1]:8080`, `[::]:8080` (port 1..65535);
// nothing for anything else.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// Whether only this machine can reach `address`: 127.0.0.0/8, ::1, or an
// IPv4-mapped loopback address.
bool IsLoopback(const ListenAddress& address);

}  // namespace tarnwickd
