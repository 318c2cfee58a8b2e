/*
 * Works out which service to talk to and with which token, and words the failures of requests to
 * it. SetUpRemote takes the URL from the option or the environment, splits it, refuses plain HTTP
 * beyond loopback, and then looks for a token. It returns either a RemoteService or an error with
 * its exit code. RequestFailure later uses the fields filled in here, such as `shown` and
 * `token_from`, so that its advice names the URL and the token's source without printing a
 * password or the token.
 */
#include "ctl/remote_service.h"

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/ascii_text.h"
#include "ctl/ctl_program.h"
#include "ctl/remote_status.h"

namespace ctl {
namespace {

// More than any token: a longer file is no token file.
constexpr std::size_t kLongestToken = 4096;

struct SplitUrl {
    std::string scheme;  // "http" or "https", in lower case
    std::string userinfo;
    std::string host;  // a literal IPv6 address without its brackets
    std::string rest;  // ":port" and the path
};

std::optional<SplitUrl> Split(const std::string& url) {
    const std::size_t colon = url.find("://");
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    SplitUrl split;
    split.scheme = url.substr(0, colon);
    std::transform(split.scheme.begin(), split.scheme.end(), split.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t start = colon + 3;
    // Without a path, find gives npos, and min turns that into the URL's length.
    const std::size_t end = std::min(url.find('/', start), url.size());
    std::string authority = url.substr(start, end - start);
    // The last '@' is the divider, so one inside a password stays with the userinfo.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        split.userinfo = authority.substr(0, at);
        authority.erase(0, at + 1);
    }
    // An IPv6 address has colons of its own, so its brackets must be dealt with before a port is
    // looked for: "[::1]:8443" gives host "::1" and rest ":8443".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        split.host = authority.substr(1, close - 1);
        split.rest = authority.substr(close + 1);
    } else {
        const std::size_t port = authority.find(':');
        split.host = authority.substr(0, port);
        split.rest = port == std::string::npos ? "" : authority.substr(port);
    }
    std::string path = url.substr(end);
    // Request paths begin with "/", so a slash left at the end would be doubled when they are
    // added.
    while (path.ends_with('/')) {
        path.pop_back();
    }
    split.rest += path;
    if (split.host.empty() || url.find_first_of("?# \t\r\n") != std::string::npos) {
        return std::nullopt;
    }
    return split;
}

// Whether `host` is this machine by its loopback address, where nothing
// said on the way can be overheard.
bool IsLoopback(const std::string& host) {
    if (common::EqualIgnoringAsciiCase(host, "localhost")) {
        return true;
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Without blanks and line ends around it; what a header can carry.
std::optional<std::string> CleanToken(std::string text) {
    const std::string_view trimmed = common::TrimmedBlanks(text);
    std::string token(trimmed);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ' ||
                              token.back() == '\t')) {
        token.pop_back();
    }
    // Accepts 0x21 to 0x7E, so a blank or line break inside the token is refused; a line break
    // could otherwise begin another header in the request.
    if (token.empty() || !std::all_of(token.begin(), token.end(),
                                      [](unsigned char c) { return c > 0x20 && c < 0x7F; })) {
        return std::nullopt;
    }
    return token;
}

// Leaves `service` unset, which is how RunRemote tells a refusal from a usable setup.
RemoteSetup Refused(std::string error, int exit_code) {
    RemoteSetup setup;
    setup.error = std::move(error);
    setup.exit_code = exit_code;
    return setup;
}

}  // namespace

RemoteSetup SetUpRemote(const Options& options, const char* environment_url,
                        const char* environment_token) {
    const bool from_option = !options.url.empty();
    // --url wins over the environment. Without it environment_url must not be null, as a
    // std::string cannot be made from a null pointer.
    const std::string url = from_option ? options.url : std::string(environment_url);
    const std::string named = from_option ? "--url" : "TARNWICK_URL";
    const std::optional<SplitUrl> split = Split(url);
    if (!split || (split->scheme != "http" && split->scheme != "https")) {
        // Quoted unless it may hold a password.
        const bool quoted = url.find('@') == std::string::npos;
        return Refused(named +
                           " takes http://HOST:PORT or https://HOST:PORT with a path at most, "
                           "such as https://bench-07.lab:8443" +
                           (quoted ? ", not '" + url + "'" : std::string()),
                       kExitUsage);
    }
    RemoteService service;
    // Split took the brackets off an IPv6 address; a URL needs them back, or the address would run
    // into the port.
    const std::string host =
        split->host.find(':') != std::string::npos ? "[" + split->host + "]" : split->host;
    // Leaves the userinfo out, while `url` below keeps it for the login. Messages must use this
    // one.
    service.shown = split->scheme + "://" + host + split->rest;
    service.url = split->scheme + "://" + (split->userinfo.empty() ? "" : split->userinfo + "@") +
                  host + split->rest;
    if (split->scheme == "http" && !IsLoopback(split->host)) {
        // Beyond this machine a token or a password over plain HTTP is
        // anybody's on the way, and the door asks for one there.
        return Refused(named + " " + service.shown +
                           ": plain http:// is for this machine's loopback only; beyond it a "
                           "token or a password goes over https:// only: use https://" +
                           host + split->rest + " (tarnwickd's http-cert and http-key)",
                       kExitUsage);
    }
    // A token file that was named has to work: if it cannot be read or holds no token, that is an
    // error, and TARNWICK_TOKEN is not tried instead.
    if (!options.token_file.empty()) {
        std::ifstream file(options.token_file, std::ios::binary);
        std::string text;
        if (file) {
            text.assign(std::istreambuf_iterator<char>(file), {});
        }
        // 4096 bytes still pass and 4097 do not. is_open tells a file that did not open from one
        // that is too long, for the message.
        if (!file.is_open() || text.size() > kLongestToken) {
            return Refused("cannot read the token file " + options.token_file +
                               (file.is_open() ? " (longer than any token)" : "") +
                               ": give --token-file a readable file that holds the token",
                           kExitPortUnusable);
        }
        const std::optional<std::string> token = CleanToken(text);
        if (!token) {
            return Refused("the token file " + options.token_file +
                               " holds no token: one line of printable characters without blanks",
                           kExitPortUnusable);
        }
        service.token = *token;
        service.token_from = "the token in --token-file " + options.token_file;
    } else if (environment_token != nullptr && *environment_token != '\0') {
        const std::optional<std::string> token = CleanToken(environment_token);
        if (!token) {
            return Refused(
                "TARNWICK_TOKEN holds no token: one line of printable characters without blanks",
                kExitPortUnusable);
        }
        service.token = *token;
        service.token_from = "the token in TARNWICK_TOKEN";
    }
    service.ca_file = options.ca_file;
    RemoteSetup setup;
    setup.service = std::move(service);
    return setup;
}

// For an answer the caller could not use: either no HTTP answer came, and the outcome picks the
// advice, or one came with an unwelcome status, and the text after the switch words it.
std::string RequestFailure(const RemoteService& service, const HttpAnswer& answer) {
    const std::string at = "tarnwickd at " + service.shown;
    switch (answer.outcome) {
        case kTarnwickHttpCertificate:
            return "the certificate of " + at + " is not trusted (" + answer.message +
                   "): give the CA that signed it, or the certificate itself, with --cacert FILE";
        case kTarnwickHttpCaFile:
            return "cannot read the CA certificates in --cacert " + service.ca_file + " (" +
                   answer.message + "): give a PEM file";
        case kTarnwickHttpUnreachable:
            return "cannot reach " + at + ": " + answer.message +
                   ". Is its HTTP door on (http-listen in /etc/tarnwick/tarnwickd.conf)?";
        case kTarnwickHttpTimedOut:
            return at + " did not answer in time (" + answer.message +
                   "): it seems to hang; see its log (journalctl -u tarnwickd).";
        case kTarnwickHttpAnswered:
            break;
        default:
            return "the request to " + at + " failed: " + answer.message;
    }
    const std::string said = ErrorOfAnswer(answer.body);
    const std::string status = std::to_string(answer.status);
    if (answer.status == 401) {
        // An empty token means none was given, so the advice is how to give one; otherwise it
        // names the source of the token that was refused.
        const std::string fix =
            service.token.empty()
                ? "give a token of its http-tokens with --token-file FILE or TARNWICK_TOKEN "
                  "(or a user and password of its http-users in the URL)"
                : "check " + service.token_from +
                      " (--token-file FILE or TARNWICK_TOKEN): it must be one of its http-tokens";
        return at + " refused the login (401" + (said.empty() ? "" : ": " + said) + "): " + fix;
    }
    // The service's own words are added if there are any: a 503 without them ends in "answered
    // 503".
    return at + " answered " + status + (said.empty() ? "" : ": " + said);
}

}  // namespace ctl
