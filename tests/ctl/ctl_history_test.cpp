// tarnwick-ctl's history through the real service, and what the service
// forbids a caller who is no admin.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "service_fixture.h"

namespace {

using ctltest::Finished;
using nlohmann::json;

// getline drops the line ends, and a final newline adds no empty line, so the size is the number
// of lines printed. Empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether `text` is `pattern` with each '#' standing for one digit or more.
bool Matches(std::string_view text, std::string_view pattern) {
    std::size_t at = 0;
    // One pass without backtracking: '#' takes all the digits it can, so a pattern must not put a
    // digit right after it. "pid # uid" matches "pid 1234 uid", but "#4" would not match "34".
    for (const char wanted : pattern) {
        if (wanted != '#') {
            if (at >= text.size() || text[at] != wanted) {
                return false;
            }
            ++at;
            continue;
        }
        const std::size_t digits_from = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        if (at == digits_from) {
            return false;
        }
    }
    // The pattern is used up here, and text left over means no match.
    return at == text.size();
}

class CtlHistoryTest : public ctltest::ServiceFixture {};

TEST_F(CtlHistoryTest, ShowsTheRelaysEntriesOldestFirst) {
    StartService();
    // The latched byte goes 0x04, 0x14, 0x10. The entry for relay 5 must be missing from relay 3's
    // history, yet its bit shows in the last byte.
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"on", "3"}, {"on", "5"}, {"off", "3"}}) {
        ASSERT_EQ(Run(words).exit_code, 0) << words[0];
    }

    const Finished text = Run({"history", "3"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 2u) << text.out;
    // '#' takes a number of any width, which is why the separators' places are checked on their
    // own further down.
    const std::string when = "#-#-# #:#:# ";
    // The client runs as the test's own user, so the uid 0 expected here means that the test has
    // to be run as root.
    const std::string who = "socket pid # uid 0 gid 0: ";
    EXPECT_TRUE(Matches(lines[0], when + who + "on 3: latched 0x04")) << lines[0];
    EXPECT_TRUE(Matches(lines[1], when + who + "off 3: latched 0x10")) << lines[1];
    // YYYY-MM-DD HH:MM:SS, each field of its width.
    EXPECT_EQ(lines[0].substr(4, 1) + lines[0].substr(7, 1) + lines[0].substr(10, 1) +
                  lines[0].substr(13, 1) + lines[0].substr(16, 1) + lines[0].substr(19, 1),
              "-- :: ")
        << lines[0];

    // Without a relay the limit counts over all of them and keeps the newest entry, here "off 3".
    const Finished newest = Run({"--json", "history", "--limit", "1"});
    ASSERT_EQ(newest.exit_code, 0) << newest.err;
    ASSERT_EQ(Lines(newest.out).size(), 1u) << newest.out;
    const json entry = json::parse(newest.out);
    // value() with a default turns a missing key into a failed comparison instead of an exception.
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
    // setpriv changes to uid and gid 65534, with lp as the one supplementary group, and then runs
    // the command put after the "--".
    const std::vector<std::string> operator_peer = {"/usr/bin/setpriv", "--reuid=65534",
                                                    "--regid=65534", "--groups=lp", "--"};
    const Finished lock = RunLaunchedBy(operator_peer, {"lock", "3", "serviced"});
    EXPECT_EQ(lock.exit_code, 4) << lock.err;
    EXPECT_EQ(lock.out, "");
    EXPECT_TRUE(Matches(lock.err,
                        "tarnwick-ctl: refused, nothing was latched: a lock or an unlock needs the "
                        "admin role, and pid # uid 65534 gid 65534 is an operator\n"))
        << lock.err;
    // The same caller may still switch the relay, so the refusal concerns the lock and not the
    // connection.
    const Finished on = RunLaunchedBy(operator_peer, {"--quiet", "on", "3"});
    EXPECT_EQ(on.exit_code, 0) << on.err;

    const Finished history = Run({"--json", "history", "3"});
    ASSERT_EQ(history.exit_code, 0) << history.err;
    // The history is read as the test's own user again. A refused command leaves an entry too, so
    // there are two, with the refusal first.
    const std::vector<std::string> lines = Lines(history.out);
    ASSERT_EQ(lines.size(), 2u) << history.out;
    EXPECT_EQ(json::parse(lines[0]).value("outcome", ""), "forbidden") << lines[0];
    EXPECT_EQ(json::parse(lines[1]).value("outcome", ""), "latched") << lines[1];
}

}  // namespace
