// The socket door's history request: the entries the entry recorded, with
// who sent them, filtered by relay and cut to the newest.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "socket_door_fixture.h"
#include "socket_peer_child.h"

namespace {

using sockettest::Client;
using sockettest::json;

class SocketHistoryTest : public sockettest::SocketDoorFixture {
protected:
    // Adds the newline itself, so `request` comes without one. It returns the next line the client
    // gets, which is the answer only while no other line is on its way to that client.
    json Ask(Client& client, const std::string& request) {
        client.Send(request + "\n");
        return Next(client);
    }

    // Each entry's command words.
    static std::vector<std::string> Commands(const json& answer) {
        // An answer without "entries" gives an empty list, and an entry without "command" an empty
        // word, so a malformed answer shows up as a mismatch and not as an exception.
        std::vector<std::string> commands;
        for (const json& entry : answer.value("entries", json::array())) {
            commands.push_back(entry.value("command", ""));
        }
        return commands;
    }
};

// Needs to run as root: the child gives up root's credentials for its own, and the first entry is
// expected to carry uid 0.
TEST_F(SocketHistoryTest, RecordsWhoSentARefusedAndAForbiddenCommand) {
    // The peer runs as uid 65534 and can reach the socket only if others may enter the folder.
    chmod(folder_.c_str(), 0755);
    Started();
    Client admin(Path());
    ASSERT_EQ(Ask(admin, R"({"command":"lock","relay":3,"reason":"serviced"})").value("ok", false),
              true);
    const group* lp = getgrnam("lp");
    ASSERT_NE(lp, nullptr);
    // The child sends the second request only once it has the answer to the first, so the order of
    // the two entries is fixed.
    sockettest::PeerChild peer(Path(), lp->gr_gid,
                               {R"({"command":"on","relays":[3]})"
                                "\n",
                                R"({"command":"unlock","relay":3})"
                                "\n"});
    // The child's requests are served by this process's loop, so the loop must keep turning while
    // the answers are awaited; Answers() only picks up what has come so far and does not block.
    ASSERT_TRUE(TurnUntil([&] { return peer.Answers().size() == 2; }));

    const json answer = Ask(admin, R"({"command":"history","id":7})");
    EXPECT_EQ(answer.value("ok", false), true) << answer;
    EXPECT_EQ(answer.value("id", 0), 7) << answer;
    const json& entries = answer["entries"];
    // The lock, the refused "on" and the forbidden "unlock", oldest first. Commands that failed
    // are recorded as well.
    ASSERT_EQ(entries.size(), 3u) << answer;
    EXPECT_EQ(entries[0].value("outcome", ""), "locks-set") << entries[0];
    EXPECT_EQ(entries[0].value("uid", -1), 0) << entries[0];
    EXPECT_EQ(entries[0].value("pid", -1), getpid()) << entries[0];
    const std::string caller = "pid " + std::to_string(peer.Pid()) + " uid 65534 gid 65534";
    // The two failures differ in kind. The peer may switch, but relay 3 is locked, so "on" is
    // refused by the lock; "unlock" is not for its role at all, so it is forbidden by the role.
    for (const auto& [index, outcome, refused_by] :
         {std::tuple{1, "refused", "lock"}, std::tuple{2, "forbidden", "role"}}) {
        const json& entry = entries[static_cast<std::size_t>(index)];
        EXPECT_EQ(entry.value("outcome", ""), outcome) << entry;
        EXPECT_EQ(entry.value("refused_by", ""), refused_by) << entry;
        EXPECT_EQ(entry.value("door", ""), "socket") << entry;
        // The gid is the peer's own, 65534; its membership of lp is only supplementary and does
        // not show here.
        EXPECT_EQ(entry.value("caller", ""), caller) << entry;
        EXPECT_EQ(entry.value("uid", -1), 65534) << entry;
        EXPECT_EQ(entry.value("gid", -1), 65534) << entry;
        EXPECT_EQ(entry.value("pid", -1), peer.Pid()) << entry;
        // The child sets this name before it connects. Without that it would bear the name of the
        // test program it was forked from.
        EXPECT_EQ(entry.value("program", ""), sockettest::kPeerProgram) << entry;
        EXPECT_EQ(entry["relays"], json::array({3})) << entry;
    }
    EXPECT_TRUE(DataWrites().empty()) << "latched";
}

// One history request and what it must give. `commands` also picks the branch of the test: with
// entries it must succeed with exactly those, without any it must fail with `error` in its text.
struct HistoryCase {
    const char* name;
    const char* request;
    std::vector<std::string> commands;  // the entries' commands; empty: an error
    const char* error = "";             // part of the error
};

// Lets a failing case be printed by its name; without it the test library falls back to dumping
// the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const HistoryCase& c) {
    return out << c.name;
}

class SocketHistoryCaseTest : public SocketHistoryTest,
                              public testing::WithParamInterface<HistoryCase> {};

TEST_P(SocketHistoryCaseTest, AnswersTheEntriesAsked) {
    Started();
    Client client(Path());
    // Five requests but four entries, since the status leaves none. Each must succeed, or the
    // lists expected below would not fit.
    for (const char* command :
         {R"({"command":"on","relays":[1]})", R"({"command":"on","relays":[3]})",
          R"({"command":"status"})", R"({"command":"off","relays":[3]})",
          R"({"command":"on","relays":[5]})"}) {
        ASSERT_EQ(Ask(client, command).value("ok", false), true) << command;
    }
    const json answer = Ask(client, std::string(GetParam().request));
    if (GetParam().commands.empty()) {
        EXPECT_EQ(answer.value("ok", true), false) << answer;
        // Each request that must fail carries the id "h": a refused request still gets its id
        // back, so the client can tell which one failed.
        EXPECT_EQ(answer.value("id", ""), "h") << answer;
        EXPECT_NE(answer.value("error", "").find(GetParam().error), std::string::npos) << answer;
        EXPECT_FALSE(answer.contains("entries")) << answer;
    } else {
        EXPECT_EQ(answer.value("ok", false), true) << answer;
        // Compares the order too: entries run from oldest to newest, also when a limit has cut the
        // list.
        EXPECT_EQ(Commands(answer), GetParam().commands) << answer;
    }
}

// The relay filter works before the limit. For relay 3 with limit 1 the entries are first narrowed
// to "on 3" and "off 3", then cut to "off 3"; cutting first would leave "on 5", which the filter
// would then drop. The limit's range is tried at its edges: 1 and 1000 pass, 0 and 1001 fail, and
// so does the string "5".
INSTANTIATE_TEST_SUITE_P(
    Requests, SocketHistoryCaseTest,
    testing::Values(
        // A status changes nothing: no entry.
        HistoryCase{"Everything", R"({"command":"history"})", {"on 1", "on 3", "off 3", "on 5"}},
        HistoryCase{"OneRelay", R"({"command":"history","relay":3})", {"on 3", "off 3"}},
        HistoryCase{"ARelayByName", R"({"command":"history","relay":"psu"})", {"on 3", "off 3"}},
        HistoryCase{"TheNewestOfARelay", R"({"command":"history","relay":3,"limit":1})", {"off 3"}},
        HistoryCase{"TheNewest", R"({"command":"history","limit":2})", {"off 3", "on 5"}},
        HistoryCase{"AllThereIs",
                    R"({"command":"history","limit":1000})",
                    {"on 1", "on 3", "off 3", "on 5"}},
        HistoryCase{"NoRelay", R"({"command":"history","relay":9,"id":"h"})", {}, "\"relay\""},
        HistoryCase{"AnUnknownName",
                    R"({"command":"history","relay":"pump","id":"h"})",
                    {},
                    R"(the profile names "PSU" (3))"},
        HistoryCase{"NoEntries", R"({"command":"history","limit":0,"id":"h"})", {}, "1 to 1000"},
        HistoryCase{"MoreThanTheHistoryKeeps",
                    R"({"command":"history","limit":1001,"id":"h"})",
                    {},
                    "1 to 1000"},
        HistoryCase{"ALimitThatIsNoNumber",
                    R"({"command":"history","limit":"5","id":"h"})",
                    {},
                    "1 to 1000"},
        HistoryCase{"AKeyOfACommands",
                    R"({"command":"history","wait_ms":5,"id":"h"})",
                    {},
                    "unknown key \"wait_ms\""}),
    [](const testing::TestParamInfo<HistoryCase>& info) { return info.param.name; });

}  // namespace
