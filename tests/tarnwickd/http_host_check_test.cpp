#include "tarnwickd/http/host_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarnwickd::HostCheck;

TEST(HttpHostCheck, BeyondLoopbackTheMachinesNamesAndAddressesPassToo) {
    const HostCheck loopback(false, {"bench-07"}, {"relays.lab.example"},
                             [](const std::string&) { return true; });
    const HostCheck network(true, {"bench-07", "bench-07.lab"}, {"relays.lab.example"},
                            [](const std::string& literal) {
                                return literal == "192.0.2.7" || literal == "2001:db8::7";
                            });
    struct Case {
        const char* host;
        bool on_loopback;
        bool on_network;
    };
    const Case cases[] = {
        {"localhost:8080", true, true},
        {"127.0.0.1", true, true},
        {"[::1]:8080", true, true},
        {"relays.lab.example", true, true},
        {"bench-07.lab:8080", false, true},
        {"BENCH-07", false, true},
        {"192.0.2.7:8080", false, true},
        {"[2001:db8::7]", false, true},
        {"192.0.2.8", false, false},
        {"bench-07.evil.example", false, false},
        {"evil.example:8080", false, false},
        {"2001:db8::7", false, false},  // an IPv6 literal needs its brackets
        {"bench-07:80:80", false, false},
        {"bench-07:http", false, false},
        {"[::1", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loopback.Accepts(c.host), c.on_loopback) << c.host;
        EXPECT_EQ(network.Accepts(c.host), c.on_network) << c.host;
    }
}

TEST(HttpHostCheck, TheMachinesOwnNameAndLoopbackAddressAreFound) {
    const auto names = tarnwickd::MachineNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front().find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    EXPECT_TRUE(tarnwickd::IsMachineAddress("127.0.0.1"));
    EXPECT_FALSE(tarnwickd::IsMachineAddress("192.0.2.255"));
    EXPECT_FALSE(tarnwickd::IsMachineAddress("bench-07"));
}

}  // namespace
