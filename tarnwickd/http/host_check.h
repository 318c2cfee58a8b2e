#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwickd {

// The host part of a Host header: a name in lower case without a final dot,
// or an address literal (IPv6 without its brackets), with the port dropped;
// nothing for a value that is neither.
struct HostName {
    std::string text;
    bool address = false;  // an IPv4 or IPv6 literal
};
std::optional<HostName> ParseHostHeader(std::string_view header);

// Decides whether a request's Host names this service, so that a page of a
// site whose name was made to resolve to this machine (DNS rebinding) is not
// served: its browser sends that site's name. Loopback names and addresses
// (localhost, *.localhost, 127.0.0.0/8, ::1) always pass; a door that can be
// reached from other machines also takes the machine's own names and
// addresses; and both take the names given with http-hosts.
class HostCheck {
public:
    // Whether an address literal is one of this machine's; asked at each
    // request, since interfaces come and go.
    using OwnAddress = std::function<bool(const std::string& literal)>;

    HostCheck() = default;
    // `machine_names`, `own_address`: only looked at when `beyond_loopback`.
    HostCheck(bool beyond_loopback, std::vector<std::string> machine_names,
              std::vector<std::string> extra_names, OwnAddress own_address);

    bool Accepts(std::string_view header) const;

private:
    bool beyond_loopback_ = false;
    std::vector<std::string> names_;  // lower case, without a final dot
    OwnAddress own_address_;
};

// The machine's host name and its canonical name as the resolver gives it
// (getaddrinfo's AI_CANONNAME: /etc/hosts or DNS), lower case, without
// duplicates.
std::vector<std::string> MachineNames();

// Whether `literal` (IPv4 or IPv6, no brackets) is an address of one of the
// machine's interfaces (getifaddrs), loopback ones included.
bool IsMachineAddress(const std::string& literal);

// What is wrong with a name given to http-hosts; nothing when it is good.
std::optional<std::string> BadHostName(std::string_view name);

}  // namespace tarnwickd
