// The device's link to the web panel: the http-url option and its checks,
// and the link made from the HTTP door's listen address.
#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tarnwickd/http/listen_address.h"
#include "tarnwickd/mqtt/discovery.h"
#include "tarnwickd/mqtt/panel_url.h"

namespace {

using nlohmann::json;

struct LinkCase {
    const char* what;
    std::string http_url;
    std::optional<std::string> listen;
    bool cert;
    std::string host_name;
    std::optional<std::string> expected;  // none: no configuration_url
};

TEST(PanelUrl, TheDeviceLinksThePanelOnlyWhereHomeAssistantsBrowserCanReachIt) {
    const std::vector<LinkCase> cases = {
        {"http-url wins over the listen address", "https://relays.lab.example/panel",
         "0.0.0.0:8080", false, "bench-07", "https://relays.lab.example/panel"},
        {"http-url is taken as given even on loopback", "http://10.0.0.7:8080/", "127.0.0.1:8080",
         false, "bench-07", "http://10.0.0.7:8080/"},
        {"every IPv4 address, plain HTTP", "", "0.0.0.0:8080", false, "bench-07",
         "http://bench-07:8080/"},
        {"every IPv6 address, with a certificate", "", "[::]:8443", true, "bench-07",
         "https://bench-07:8443/"},
        {"one LAN address, with a certificate", "", "192.0.2.7:443", true, "bench-07.lab.example",
         "https://bench-07.lab.example:443/"},
        {"IPv4 loopback", "", "127.0.0.1:8080", false, "bench-07", std::nullopt},
        {"another IPv4 loopback address", "", "127.0.0.2:8080", true, "bench-07", std::nullopt},
        {"IPv6 loopback", "", "[::1]:8080", false, "bench-07", std::nullopt},
        {"IPv4-mapped loopback", "", "[::ffff:127.0.0.1]:8080", false, "bench-07", std::nullopt},
        {"no HTTP door", "", std::nullopt, false, "bench-07", std::nullopt},
        {"no host name", "", "0.0.0.0:8080", false, "", std::nullopt},
        {"a host name no URL can hold", "", "0.0.0.0:8080", false, "bench 07", std::nullopt},
    };
    const tarnwickd::Topics topics("bench-07", "tarnwick/bench-07", "homeassistant",
                                   "homeassistant/status");
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.what);
        tarnwickd::ServiceOptions options;
        options.http_url = c.http_url;
        if (c.listen) {
            options.http.listen = tarnwickd::ParseListenAddress(*c.listen);
            ASSERT_TRUE(options.http.listen);
        }
        if (c.cert) {
            options.http.cert_file = "/etc/tarnwick/http.crt";
        }
        const tarnwickd::DiscoveryDevice device{"bench-07", "1.0", "online", "offline",
                                                tarnwickd::PanelUrl(options, c.host_name)};
        // Every entity's device block carries it, the sensor's too.
        for (const std::string& text : {tarnwickd::SwitchConfigJson(topics, device, 1, "Lamp"),
                                        tarnwickd::ByteSensorConfigJson(topics, device)}) {
            const json block = json::parse(text).at("device");
            if (c.expected) {
                EXPECT_EQ(block.value("configuration_url", ""), *c.expected);
            } else {
                EXPECT_FALSE(block.contains("configuration_url")) << block.dump();
            }
        }
    }
}

TEST(PanelUrl, TakesHttpAndHttpsUrlsWithAHost) {
    for (const char* url : {
             "http://relays",
             "https://relays.lab.example:8443/",
             "HTTPS://Relays.Lab.Example/panel?tab=relays#top",
             "http://192.0.2.7:8080/",
             "https://[2001:db8::7]:8443/",
             "https://[2001:db8::7]",
             "http://bench_07:65535/",
             "https://relays.lab.example/caf%C3%A9",
             "https://relays.lab.example/café",
         }) {
        EXPECT_EQ(tarnwickd::PanelUrlProblem(url), std::nullopt) << url;
    }
}

struct BadUrl {
    std::string url;
    const char* in_problem;
};

TEST(PanelUrl, RefusesWhatNoBrowserOpensAndNamesTheFix) {
    const std::vector<BadUrl> cases = {
        {"relays.lab.example:8443", "is not an http:// or https:// URL"},
        {"ftp://relays.lab.example/", "is not an http:// or https:// URL"},
        {"http:/relays", "is not an http:// or https:// URL"},
        {"", "is not an http:// or https:// URL"},
        {"http://", "names no host"},
        {"https:///panel", "names no host"},
        {"http://:8080/", "names no host"},
        {"http://relays lab/", "write a space as %20"},
        {"http://relays/a b", "write a space as %20"},
        {"http://relays/\tpanel", "a control character"},
        {"http://relays/\x7f", "a control character"},
        {std::string("http://relays/\0x", 16), "a control character"},
        {"http://relays/\xe4", "not UTF-8"},
        {"https://admin:hunter2@relays/", "leave them out"},
        {"http://relays:0/", "from 1 to 65535"},
        {"http://relays:65536/", "from 1 to 65535"},
        {"http://relays:80a/", "from 1 to 65535"},
        {"http://relays:/", "from 1 to 65535"},
        {"http://rel<ays/", "xn-- form"},
        {"http://relais-café/", "xn-- form"},
        {"https://[2001:db8::7/", "without its closing ]"},
        {"https://[relays]:8443/", "no IPv6 address"},
        {"https://[::1]8443/", "https://[ADDRESS]:PORT/"},
    };
    for (const BadUrl& c : cases) {
        const std::optional<std::string> problem = tarnwickd::PanelUrlProblem(c.url);
        ASSERT_TRUE(problem) << c.url;
        EXPECT_NE(problem->find(c.in_problem), std::string::npos) << c.url << ": " << *problem;
    }
}

tarnwickd::OptionsResult Read(const std::vector<std::string>& args,
                              const std::string& config = "") {
    const tarnwickd::OptionSources sources{
        [](const char*) { return std::optional<std::string>(); },
        [&](const std::string& path, std::size_t) {
            return path == "/test/tarnwickd.conf" ? common::FileRead{config, 0, {}}
                                                  : common::FileRead{std::nullopt, ENOENT, {}};
        },
        "bench-07",
    };
    std::vector<std::string> all = {"--config", "/test/tarnwickd.conf"};
    all.insert(all.end(), args.begin(), args.end());
    return tarnwickd::ReadOptions(all, sources);
}

TEST(PanelUrl, TheOptionTakesAGoodUrlAndRefusesABadOneWhereItWasGiven) {
    const tarnwickd::OptionsResult good = Read({}, "http-url = https://relays.lab.example/\n");
    ASSERT_EQ(good.outcome, tarnwickd::OptionsResult::Outcome::kRun) << good.error;
    EXPECT_EQ(good.options.http_url, "https://relays.lab.example/");
    EXPECT_EQ(Read({}).options.http_url, "") << "made from the listen address by default";

    const tarnwickd::OptionsResult bad = Read({"--http-url", "relays.lab.example"});
    ASSERT_EQ(bad.outcome, tarnwickd::OptionsResult::Outcome::kError);
    EXPECT_TRUE(
        bad.error.starts_with("option '--http-url': 'relays.lab.example' is not an "
                              "http:// or https:// URL"))
        << bad.error;
    const tarnwickd::OptionsResult in_file = Read({}, "board = b\nhttp-url = http://\n");
    ASSERT_EQ(in_file.outcome, tarnwickd::OptionsResult::Outcome::kError);
    EXPECT_NE(in_file.error.find("line 2"), std::string::npos) << in_file.error;
}

}  // namespace
