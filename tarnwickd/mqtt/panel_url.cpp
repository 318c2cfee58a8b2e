/*
 * Checks the web panel's address and, when none is configured, makes one. PanelUrlProblem looks at
 * the bytes, then the scheme, then the host and port, and reports the first thing wrong. PanelUrl
 * builds an address from the listen port and a host name, which the MQTT door takes from
 * MachineHostName, and puts its own result through the same check. No state is kept between calls.
 */
#include "tarnwickd/mqtt/panel_url.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include "common/ascii_text.h"
#include "common/utf8_text.h"
#include "tarnwickd/http/listen_address.h"

namespace tarnwickd {

namespace {

constexpr const char* kExample = "such as https://relays.lab.example:8443/";

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// from_chars takes no blank or sign, and the test of `end` refuses trailing text such as `80x`. A
// number too large for unsigned comes back as an error, while 65536 is read and then fails the
// range.
bool IsPort(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && port >= 1 &&
           port <= 65535;
}

// The host and port part of a URL, between the scheme and the path.
std::optional<std::string> AuthorityProblem(std::string_view authority) {
    // Tested before any splitting: `user:word@lab` would otherwise be cut at its first colon and
    // reported as a bad port.
    if (authority.find('@') != std::string_view::npos) {
        return "holds a user name or password before @: leave them out, every Home Assistant "
               "user would see them";
    }
    std::string_view host = authority;
    // No port and an empty port differ: `lab` has none and passes, `lab:` has an empty one and is
    // refused.
    std::optional<std::string_view> port;
    const bool address = authority.starts_with('[');
    if (address) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::string("has an IPv6 address without its closing ]: ") + kExample +
                   " or https://[2001:db8::7]:8443/";
        }
        // The colons inside the brackets belong to the address, so a port is looked for only after
        // the closing one.
        host = authority.substr(1, close - 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) {
                return std::string(
                    "has something after the IPv6 address's ]: give it as "
                    "https://[ADDRESS]:PORT/");
            }
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        // `lab:8443` gives `lab` and `8443`. An IPv6 address without brackets is cut at its first
        // colon too, and is then refused for an empty host or for a port with colons in it.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) {
        return std::string("names no host: ") + kExample;
    }
    if (address) {
        in6_addr v6{};
        // inet_pton needs a string that ends in a zero byte, which a string_view does not promise,
        // hence the copy.
        if (inet_pton(AF_INET6, std::string(host).c_str(), &v6) != 1) {
            return std::string("has no IPv6 address between [ and ]: ") + kExample;
        }
    } else if (!std::all_of(host.begin(), host.end(), IsHostCharacter)) {
        return std::string(
                   "has a host that is not a name of letters, digits, - and . (an "
                   "international name in its xn-- form): ") +
               kExample;
    }
    if (port && !IsPort(*port)) {
        return std::string("has a port that is not a number from 1 to 65535: ") + kExample;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> PanelUrlProblem(std::string_view url) {
    // Home Assistant drops a config that is not UTF-8, and a browser cuts
    // the link at a space.
    if (!common::IsValidUtf8(url) || std::any_of(url.begin(), url.end(), [](char c) {
            // The cast keeps bytes from 0x80 up out of this range where char is signed. Non-ASCII
            // letters therefore pass here and may stand in the path; in the host IsHostCharacter
            // refuses them.
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
        })) {
        return "holds a space, a control character or bytes that are not UTF-8: write a space "
               "as %20";
    }
    // Stays 0 when neither prefix fits. At most one can, as they differ at the fifth character.
    std::size_t scheme = 0;
    for (const std::string_view prefix : {"http://", "https://"}) {
        if (url.size() >= prefix.size() &&
            common::EqualIgnoringAsciiCase(url.substr(0, prefix.size()), prefix)) {
            scheme = prefix.size();
        }
    }
    if (scheme == 0) {
        return std::string(
                   "is not an http:// or https:// URL: give the web panel's address as "
                   "a browser opens it, ") +
               kExample;
    }
    const std::string_view rest = url.substr(scheme);
    return AuthorityProblem(rest.substr(0, rest.find_first_of("/?#")));
}

std::string PanelUrl(const ServiceOptions& options, std::string_view host_name) {
    if (!options.http_url.empty()) {
        return options.http_url;
    }
    const std::optional<ListenAddress>& listen = options.http.listen;
    if (!listen || IsLoopback(*listen) || host_name.empty()) {
        return {};
    }
    // The text was checked to end in :PORT.
    const std::string port = listen->text.substr(listen->text.rfind(':') + 1);
    const std::string url = (options.http.cert_file.empty() ? "http://" : "https://") +
                            std::string(host_name) + ":" + port + "/";
    // A machine name that does not fit in a URL, such as one with a space, gives no link instead
    // of a broken one.
    return PanelUrlProblem(url) ? std::string() : url;
}

std::string MachineHostName() {
    // One byte more than gethostname is told of, and all zero: the name stays terminated even if
    // the call cuts it without adding a zero.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace tarnwickd
