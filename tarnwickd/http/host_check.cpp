/*
 * Decides whether a Host header names this server. ParseHostHeader brings the header to one form,
 * a lower-case name or an address literal without port or brackets, and everything else compares
 * that form. HostCheck keeps the accepted names from its constructor on; Accepts tries loopback
 * first, then those names, and last the own-address callback. MachineNames and IsMachineAddress
 * ask the system for the host's names and interface addresses, and BadHostName words the complaint
 * about an unusable name.
 */
#include "tarnwickd/http/host_check.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/ascii_text.h"

namespace tarnwickd {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// Labels of name characters, none empty.
bool IsName(std::string_view name) {
    // Capitals fail here, so the text must have been through Lower first.
    return !name.empty() && name.size() <= 253 && name.front() != '.' &&
           name.find("..") == std::string_view::npos &&
           std::all_of(name.begin(), name.end(), IsNameCharacter);
}

bool IsPort(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLoopbackLiteral(const std::string& literal) {
    in_addr v4{};
    if (inet_pton(AF_INET, literal.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, literal.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

bool IsLoopbackName(const std::string& name) {
    return name == "localhost" || name.ends_with(".localhost");
}

}  // namespace

std::optional<HostName> ParseHostHeader(std::string_view header) {
    header = common::TrimmedBlanks(header);
    if (header.starts_with('[')) {
        const std::size_t close = header.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        // Only nothing or a port may follow the bracket: "[::1]:8080" leaves ":8080", while
        // "[::1]x" is refused.
        const std::string_view rest = header.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && IsPort(rest.substr(1)))) {
            return std::nullopt;
        }
        const std::string literal = Lower(header.substr(1, close - 1));
        in6_addr v6{};
        if (inet_pton(AF_INET6, literal.c_str(), &v6) != 1) {
            return std::nullopt;
        }
        return HostName{literal, true};
    }
    const std::size_t colon = header.find(':');
    if (colon != std::string_view::npos) {
        // The first colon must start the port, so an IPv6 address without brackets is refused:
        // "::1" leaves ":1", which is not all digits.
        if (!IsPort(header.substr(colon + 1))) {
            return std::nullopt;
        }
        header = header.substr(0, colon);
    }
    std::string name = Lower(header);
    // A final dot only marks a name as fully qualified: "localhost." is the same host as
    // "localhost".
    if (name.ends_with('.')) {
        name.pop_back();
    }
    if (!IsName(name)) {
        return std::nullopt;
    }
    in_addr v4{};
    // An IPv4 literal passes IsName too, so inet_pton tells them apart. It takes only four decimal
    // parts: "127.1" stays a name.
    return HostName{name, inet_pton(AF_INET, name.c_str(), &v4) == 1};
}

HostCheck::HostCheck(bool beyond_loopback, std::vector<std::string> machine_names,
                     std::vector<std::string> extra_names, OwnAddress own_address)
    : beyond_loopback_(beyond_loopback), own_address_(std::move(own_address)) {
    if (beyond_loopback_) {
        // Stored as given, and Accepts compares exact text, so these must already be in the form
        // ParseHostHeader returns, as those of MachineNames are.
        names_ = std::move(machine_names);
    }
    for (const std::string& extra : extra_names) {
        // Extra names count even when serving loopback only. One that does not parse is skipped
        // silently, and a port is dropped.
        if (const auto parsed = ParseHostHeader(extra)) {
            names_.push_back(parsed->text);
        }
    }
}

bool HostCheck::Accepts(std::string_view header) const {
    const std::optional<HostName> host = ParseHostHeader(header);
    if (!host) {
        return false;
    }
    // Names and addresses have separate tests, so a name like "127.0.0.1.example" cannot pass as
    // loopback.
    if (host->address ? IsLoopbackLiteral(host->text) : IsLoopbackName(host->text)) {
        return true;
    }
    if (std::find(names_.begin(), names_.end(), host->text) != names_.end()) {
        return true;
    }
    // An empty std::function throws when called, hence the test of own_address_ before its use.
    return beyond_loopback_ && host->address && own_address_ && own_address_(host->text);
}

std::vector<std::string> MachineNames() {
    std::vector<std::string> names;
    const auto add = [&](std::string_view name) {
        if (const auto parsed = ParseHostHeader(name);
            parsed && !parsed->address &&
            std::find(names.begin(), names.end(), parsed->text) == names.end()) {
            names.push_back(parsed->text);
        }
    };
    char host[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated even if a long name is cut.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        return names;
    }
    add(host);
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // This may wait on a name server. When it fails, the plain host name is still returned.
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
        if (found && found->ai_canonname) {
            add(found->ai_canonname);
        }
        freeaddrinfo(found);
    }
    return names;
}

bool IsMachineAddress(const std::string& literal) {
    in_addr v4{};
    in6_addr v6{};
    const bool is_v4 = inet_pton(AF_INET, literal.c_str(), &v4) == 1;
    if (!is_v4 && inet_pton(AF_INET6, literal.c_str(), &v6) != 1) {
        return false;
    }
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return false;
    }
    bool own = false;
    // The interfaces are listed afresh at each call, so an address gained or lost since the last
    // one is noticed.
    for (const ifaddrs* at = interfaces; at && !own; at = at->ifa_next) {
        // An interface without an address is listed with a null pointer.
        if (!at->ifa_addr) {
            continue;
        }
        if (is_v4 && at->ifa_addr->sa_family == AF_INET) {
            own = reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr == v4.s_addr;
        } else if (!is_v4 && at->ifa_addr->sa_family == AF_INET6) {
            own = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(at->ifa_addr)->sin6_addr, &v6,
                              sizeof v6) == 0;
        }
    }
    freeifaddrs(interfaces);
    return own;
}

std::optional<std::string> BadHostName(std::string_view name) {
    const auto parsed = ParseHostHeader(name);
    // ParseHostHeader accepts a port, so it is looked for separately: "[::1]" ends with its
    // bracket and passes, "[::1]:80" and "lab:80" do not.
    const bool port =
        name.starts_with('[') ? !name.ends_with(']') : name.find(':') != std::string_view::npos;
    if (!parsed || port) {
        return "'" + std::string(name) +
               "' is not a host name such as relays.lab.example (no port)";
    }
    return std::nullopt;
}

}  // namespace tarnwickd
