// tarnwick-ctl's history through the real service, and what the service
// forbids a caller who is no admin.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace {

using ctltest::Finished;
using nlohmann::json;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class CtlHistoryTest : public ctltest::ServiceFixture {};

TEST_F(CtlHistoryTest, ShowsTheRelaysEntriesOldestFirst) {
    StartService();
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"on", "3"}, {"on", "5"}, {"off", "3"}}) {
        ASSERT_EQ(Run(words).exit_code, 0) << words[0];
    }

    const Finished text = Run({"history", "3"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 2u) << text.out;
    const std::string when = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
    const std::string who = R"(socket pid \d+ uid 0 gid 0: )";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(when + who + "on 3: latched 0x04")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(when + who + "off 3: latched 0x10")))
        << lines[1];

    const Finished newest = Run({"--json", "history", "--limit", "1"});
    ASSERT_EQ(newest.exit_code, 0) << newest.err;
    ASSERT_EQ(Lines(newest.out).size(), 1u) << newest.out;
    const json entry = json::parse(newest.out);
    EXPECT_EQ(entry.value("command", ""), "off 3") << entry;
    EXPECT_EQ(entry["relays"], json::array({3})) << entry;
    EXPECT_EQ(entry.value("uid", -1), 0) << entry;
    EXPECT_EQ(entry.value("program", ""), "tarnwick-ctl") << entry;
}

TEST_F(CtlHistoryTest, ALockByAnOperatorIsForbiddenWithExitFour) {
    // An lp member that is no root: it must reach the socket and the profile.
    std::filesystem::permissions(
        folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                     std::filesystem::perms::others_exec);
    StartService();
    const std::vector<std::string> operator_peer = {"/usr/bin/setpriv", "--reuid=65534",
                                                    "--regid=65534", "--groups=lp", "--"};
    const Finished lock = RunLaunchedBy(operator_peer, {"lock", "3", "serviced"});
    EXPECT_EQ(lock.exit_code, 4) << lock.err;
    EXPECT_EQ(lock.out, "");
    EXPECT_TRUE(std::regex_match(
        lock.err, std::regex("tarnwick-ctl: refused, nothing was latched: a lock or an unlock "
                             "needs the admin role, and pid \\d+ uid 65534 gid 65534 is "
                             "an operator\n")))
        << lock.err;
    const Finished on = RunLaunchedBy(operator_peer, {"--quiet", "on", "3"});
    EXPECT_EQ(on.exit_code, 0) << on.err;

    const Finished history = Run({"--json", "history", "3"});
    ASSERT_EQ(history.exit_code, 0) << history.err;
    const std::vector<std::string> lines = Lines(history.out);
    ASSERT_EQ(lines.size(), 2u) << history.out;
    EXPECT_EQ(json::parse(lines[0]).value("outcome", ""), "forbidden") << lines[0];
    EXPECT_EQ(json::parse(lines[1]).value("outcome", ""), "latched") << lines[1];
}

}  // namespace
