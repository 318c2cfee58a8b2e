/*
 * Checks how a listen address is parsed and how the HTTP options are accepted or refused once
 * their files are read. The address cases go straight to the parser. The option cases are built by
 * Options, which fills in only the address and the paths, and then pass through Files::Read, which
 * gives ReadHttpFiles a map lookup in place of the disk. Error texts and loaded contents can so be
 * checked without real files.
 */
#include "tarnwickd/http/http_options.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>
#include <map>

#include "tarnwickd/http/listen_address.h"

namespace {

using tarnwickd::HttpOptions;

TEST(HttpListenAddress, TakesNumericAddressesAndTellsLoopback) {
    struct Case {
        const char* text;
        bool ipv6;
        bool loopback;
        int port;
    };
    const Case good[] = {
        {"127.0.0.1:8080", false, true, 8080},     {"127.1.2.3:1", false, true, 1},
        {"0.0.0.0:80", false, false, 80},          {"192.168.1.10:65535", false, false, 65535},
        {"[::1]:8080", true, true, 8080},          {"[::]:8080", true, false, 8080},
        {"[::ffff:127.0.0.1]:80", true, true, 80}, {"[fe80::1]:8080", true, false, 8080},
    };
    for (const Case& c : good) {
        const auto address = tarnwickd::ParseListenAddress(c.text);
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->ipv6, c.ipv6) << c.text;
        EXPECT_EQ(tarnwickd::IsLoopback(*address), c.loopback) << c.text;
        // The address is viewed as both socket types, but only the view that matches c.ipv6 is
        // read. The port is stored in network byte order, hence ntohs.
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->address);
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->address);
        EXPECT_EQ(ntohs(c.ipv6 ? in6->sin6_port : in->sin_port), c.port) << c.text;
    }
    // Near misses: a port of 0, one past 65535, with a leading zero or with trailing text, IPv6
    // without its brackets, a host name, the short form 127.1, and no host at all.
    for (const char* bad : {"8080", "localhost:8080", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0",
                            "127.0.0.1:65536", "127.0.0.1:080", "127.0.0.1:80x", "::1:8080",
                            "[::1:8080", "[]:80", "127.1:80", ":8080"}) {
        EXPECT_FALSE(tarnwickd::ParseListenAddress(bad)) << bad;
    }
}

// The options as the service reads them, from files the test holds.
struct Files {
    std::map<std::string, std::string> files;

    // Returns the error text, or nothing when the options are accepted. A path that is not in the
    // map reads as ENOENT, and the size argument is ignored.
    std::optional<std::string> Read(HttpOptions& options) const {
        return tarnwickd::ReadHttpFiles(options, [this](const std::string& path, std::size_t) {
            const auto found = files.find(path);
            return found == files.end() ? common::FileRead{std::nullopt, ENOENT, {}}
                                        : common::FileRead{found->second, 0, {}};
        });
    }
};

using FileSetting = std::pair<std::string HttpOptions::*, const char*>;

// The settings as the option table leaves them: the address read, the files
// named but not read. No `listen`: no HTTP door.
HttpOptions Options(const char* listen, std::initializer_list<FileSetting> files = {}) {
    HttpOptions options;
    if (listen != nullptr) {
        options.listen = tarnwickd::ParseListenAddress(listen);
        // EXPECT, since a fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(options.listen) << listen;
    }
    for (const auto& [field, path] : files) {
        options.*field = path;
    }
    return options;
}

constexpr auto kUsers = &HttpOptions::users_file;
constexpr auto kTokens = &HttpOptions::tokens_file;
constexpr auto kCert = &HttpOptions::cert_file;
constexpr auto kKey = &HttpOptions::key_file;

const Files kFiles{{
    {"users",
     "ops:$6$saltsaltsalt$7Up.M.Pps5Nt5/51FiWVD5r3dRbqikrKKX4OGkwS9220jZpVif/8C/"
     "NAk4jPXrSDHDMNwEMvJil2Wonq789vM/\n"},
    {"tokens", "0123456789abcdef0123456789abcdef\n"},
    {"cert", "CERT"},
    {"key", "KEY"},
    {"bad-users", "ops:plain-password\n"},
    {"short-tokens", "abc\n"},
}};

TEST(HttpOptions, BeyondLoopbackNeedsCredentials) {
    struct Case {
        HttpOptions options;
        const char* error;  // empty: accepted
    };
    Case cases[] = {
        {Options("127.0.0.1:8080"), ""},
        {Options("[::1]:8080"), ""},
        {Options("0.0.0.0:8080"), "can be reached from other machines"},
        {Options("[::]:8080", {{kCert, "cert"}, {kKey, "key"}}),
         "can be reached from other machines"},
        {Options("0.0.0.0:8080", {{kUsers, "users"}}), ""},
        {Options("[::]:8080", {{kTokens, "tokens"}}), ""},
        {Options("0.0.0.0:8080", {{kUsers, "missing"}}), "cannot read the users file missing"},
        {Options("0.0.0.0:8080", {{kUsers, "bad-users"}}),
         "the users file bad-users line 1: the hash of user 'ops'"},
        {Options("0.0.0.0:8080", {{kTokens, "short-tokens"}}),
         "the tokens file short-tokens line 1"},
        {Options("127.0.0.1:8080", {{kCert, "cert"}}), "--http-cert and --http-key go together"},
        {Options(nullptr, {{kUsers, "users"}}), "need --http-listen"},
    };
    // Not const, because Read stores what it loads in the options.
    for (Case& c : cases) {
        const auto error = Files(kFiles).Read(c.options);
        if (std::string(c.error).empty()) {
            EXPECT_FALSE(error) << *error;
        } else {
            ASSERT_TRUE(error) << c.error;
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
            // A file with a plain password in place of a hash is refused, and the message must not
            // repeat that password.
            EXPECT_EQ(error->find("plain-password"), std::string::npos) << *error;
        }
    }
}

TEST(HttpOptions, ReadsTheFilesItNames) {
    HttpOptions options = Options(
        "0.0.0.0:8443", {{kUsers, "users"}, {kTokens, "tokens"}, {kCert, "cert"}, {kKey, "key"}});
    ASSERT_FALSE(Files(kFiles).Read(options));
    // Fatal, because the next line indexes the first user.
    ASSERT_EQ(options.users.size(), 1u);
    EXPECT_EQ(options.users[0].name, "ops");
    EXPECT_EQ(options.tokens.size(), 1u);
    EXPECT_EQ(options.certificate_pem, "CERT");
    EXPECT_EQ(options.key_pem, "KEY");
}

}  // namespace
