/*
 * Turns the text of a listen setting into a socket address ready for bind, and tells whether such
 * an address is loopback. The text is split at its last colon, the port is checked, and brackets
 * decide between IPv6 and IPv4. Both forms end up in a sockaddr_storage, with `ipv6` recording
 * which structure IsLoopback must copy back out.
 */
#include "tarnwickd/http/listen_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace tarnwickd {

namespace {

// Returns the port in network byte order. The whole text must be digits without a leading zero:
// `8080` passes, while `080`, `80x`, `+80` and `65536` do not.
std::optional<in_port_t> ParsePort(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || text[0] == '0' || error != std::errc() ||
        end != text.data() + text.size() || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return htons(static_cast<in_port_t>(port));
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    // The last colon, since IPv6 literals contain colons too: `[::1]:8080` gives `[::1]` and
    // `8080`. A bare `[::1]` is cut inside the brackets and fails on the port `1]`.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<in_port_t> port = ParsePort(text.substr(colon + 1));
    std::string_view host = text.substr(0, colon);
    if (!port || host.empty()) {
        return std::nullopt;
    }
    ListenAddress listen;
    listen.text = std::string(text);
    if (host.front() == '[') {
        // Refuses `[]` and an unclosed bracket before the substr below strips both ends.
        if (host.size() < 3 || host.back() != ']') {
            return std::nullopt;
        }
        const std::string literal(host.substr(1, host.size() - 2));
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = *port;
        if (inet_pton(AF_INET6, literal.c_str(), &v6.sin6_addr) != 1) {
            return std::nullopt;
        }
        std::memcpy(&listen.address, &v6, sizeof v6);
        listen.length = sizeof v6;
        listen.ipv6 = true;
        return listen;
    }
    const std::string literal(host);
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = *port;
    // inet_pton, unlike inet_aton, takes only the four dotted decimals.
    if (inet_pton(AF_INET, literal.c_str(), &v4.sin_addr) != 1) {
        return std::nullopt;
    }
    std::memcpy(&listen.address, &v4, sizeof v4);
    listen.length = sizeof v4;
    return listen;
}

bool IsLoopback(const ListenAddress& listen) {
    if (!listen.ipv6) {
        sockaddr_in v4{};
        std::memcpy(&v4, &listen.address, sizeof v4);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    sockaddr_in6 v6{};
    std::memcpy(&v6, &listen.address, sizeof v6);
    if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) {
        return true;
    }
    return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
}

}  // namespace tarnwickd
