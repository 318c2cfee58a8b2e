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
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->address);
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->address);
        EXPECT_EQ(ntohs(c.ipv6 ? in6->sin6_port : in->sin_port), c.port) << c.text;
    }
    for (const char* bad : {"8080", "localhost:8080", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0",
                            "127.0.0.1:65536", "127.0.0.1:080", "127.0.0.1:80x", "::1:8080",
                            "[::1:8080", "[]:80", "127.1:80", ":8080"}) {
        EXPECT_FALSE(tarnwickd::ParseListenAddress(bad)) << bad;
    }
}

// The options as the service reads them, from files the test holds.
struct Files {
    std::map<std::string, std::string> files;

    std::optional<std::string> Read(HttpOptions& options) const {
        return tarnwickd::ReadHttpFiles(options, [this](const std::string& path, std::size_t) {
            const auto found = files.find(path);
            return found == files.end() ? common::FileRead{std::nullopt, ENOENT, {}}
                                        : common::FileRead{found->second, 0, {}};
        });
    }
};

HttpOptions Options(std::initializer_list<std::pair<const char*, const char*>> values) {
    HttpOptions options;
    for (const auto& [key, value] : values) {
        const auto error = tarnwickd::ApplyHttpOption(key, value, key, options);
        EXPECT_FALSE(error) << *error;
    }
    return options;
}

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
        {Options({{"http-listen", "127.0.0.1:8080"}}), ""},
        {Options({{"http-listen", "[::1]:8080"}}), ""},
        {Options({{"http-listen", "0.0.0.0:8080"}}), "can be reached from other machines"},
        {Options({{"http-listen", "[::]:8080"}, {"http-cert", "cert"}, {"http-key", "key"}}),
         "can be reached from other machines"},
        {Options({{"http-listen", "0.0.0.0:8080"}, {"http-users", "users"}}), ""},
        {Options({{"http-listen", "[::]:8080"}, {"http-tokens", "tokens"}}), ""},
        {Options({{"http-listen", "0.0.0.0:8080"}, {"http-users", "missing"}}),
         "cannot read the users file missing"},
        {Options({{"http-listen", "0.0.0.0:8080"}, {"http-users", "bad-users"}}),
         "the users file bad-users line 1: the hash of user 'ops'"},
        {Options({{"http-listen", "0.0.0.0:8080"}, {"http-tokens", "short-tokens"}}),
         "the tokens file short-tokens line 1"},
        {Options({{"http-listen", "127.0.0.1:8080"}, {"http-cert", "cert"}}),
         "--http-cert and --http-key go together"},
        {Options({{"http-users", "users"}}), "need --http-listen"},
    };
    for (Case& c : cases) {
        const auto error = Files(kFiles).Read(c.options);
        if (std::string(c.error).empty()) {
            EXPECT_FALSE(error) << *error;
        } else {
            ASSERT_TRUE(error) << c.error;
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
            EXPECT_EQ(error->find("plain-password"), std::string::npos) << *error;
        }
    }
}

TEST(HttpOptions, ReadsTheFilesItNames) {
    HttpOptions options = Options({{"http-listen", "0.0.0.0:8443"},
                                   {"http-users", "users"},
                                   {"http-tokens", "tokens"},
                                   {"http-cert", "cert"},
                                   {"http-key", "key"}});
    ASSERT_FALSE(Files(kFiles).Read(options));
    ASSERT_EQ(options.users.size(), 1u);
    EXPECT_EQ(options.users[0].name, "ops");
    EXPECT_EQ(options.tokens.size(), 1u);
    EXPECT_EQ(options.certificate_pem, "CERT");
    EXPECT_EQ(options.key_pem, "KEY");
}

TEST(HttpOptions, AWrongAddressNamesTheOption) {
    HttpOptions options;
    const auto error =
        tarnwickd::ApplyHttpOption("http-listen", "bench:80", "option '--http-listen'", options);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("option '--http-listen': 'bench:80' is not an address", 0), 0u);
}

}  // namespace
