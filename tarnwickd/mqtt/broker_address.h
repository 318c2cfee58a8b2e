#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwickd {

// Where the broker listens and whether the connection is TLS.
struct BrokerAddress {
    std::string host = "localhost";
    int tcp_port = 1883;
    bool tls = false;

    friend bool operator==(const BrokerAddress&, const BrokerAddress&) = default;
};

// Reads `mqtt://HOST[:PORT]` (port 1883 by default) or `mqtts://HOST[:PORT]`
// (TLS, 8883 by default); an IPv6 host goes in brackets, `mqtt://[::1]:1883`.
// Nothing for any other text, a path or user part included.
std::optional<BrokerAddress> ParseBrokerAddress(std::string_view url);

// The address written back as a URL, for log lines.
std::string BrokerUrl(const BrokerAddress& address);

}  // namespace tarnwickd
