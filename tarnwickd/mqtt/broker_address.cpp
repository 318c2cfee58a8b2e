/*
 * Turns a broker URL into host, port and TLS flag, and back. Parsing strips the scheme, splits
 * host from port and refuses the whole text at the first part that does not fit. Writing names the
 * port even when it is the default and puts the brackets back around an IPv6 host.
 */
#include "tarnwickd/mqtt/broker_address.h"

#include <charconv>

namespace tarnwickd {

namespace {

std::optional<int> ParsePortNumber(std::string_view text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character that is no digit, so the end is compared to refuse
    // "1883x"; a number too large for int comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 ||
        port > 65535) {
        return std::nullopt;
    }
    return port;
}

}  // namespace

std::optional<BrokerAddress> ParseBrokerAddress(std::string_view url) {
    BrokerAddress address;
    if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
    } else if (url.starts_with("mqtts://")) {
        url.remove_prefix(8);
        address.tls = true;
        address.tcp_port = 8883;
    } else {
        return std::nullopt;
    }
    std::string_view host = url;
    std::optional<std::string_view> port;
    if (url.starts_with('[')) {
        const std::size_t close = url.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // For "[::1]:1883" the bracket closes at index 4, which leaves "::1" as host and ":1883"
        // as rest.
        host = url.substr(1, close - 1);
        const std::string_view rest = url.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = url.rfind(':'); colon != std::string_view::npos) {
        host = url.substr(0, colon);
        port = url.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            return std::nullopt;  // an IPv6 address without brackets
        }
    }
    // Refuses a path or user part left in the host; one after the port, as in "host:1883/x", fails
    // as a port number.
    if (host.empty() || host.find_first_of("/@?#[] ") != std::string_view::npos) {
        return std::nullopt;
    }
    address.host = std::string(host);
    // A colon with nothing after it gives an empty port, which is refused and does not fall back
    // to the default.
    if (port) {
        const std::optional<int> number = ParsePortNumber(*port);
        if (!number) {
            return std::nullopt;
        }
        address.tcp_port = *number;
    }
    return address;
}

std::string BrokerUrl(const BrokerAddress& address) {
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return std::string(address.tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" : "") + address.host +
           (ipv6 ? "]" : "") + ":" + std::to_string(address.tcp_port);
}

}  // namespace tarnwickd
