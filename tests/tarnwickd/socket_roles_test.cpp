// The socket door and its peers' roles: root and the members of the admins'
// group may do everything; another peer, one of the lp group, switches but
// neither locks nor ends another client's hold.
#include <grp.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "socket_door_fixture.h"
#include "socket_peer_child.h"

namespace {

using sockettest::Client;
using sockettest::json;
using sockettest::PeerChild;

// A group that does not exist comes back as -1 cast to gid_t, which is no usable group id, so a
// test can tell before it starts a peer.
gid_t GroupNamed(const char* name) {
    const group* found = getgrnam(name);
    return found == nullptr ? static_cast<gid_t>(-1) : found->gr_gid;
}

class SocketRolesTest : public sockettest::SocketDoorFixture {
protected:
    SocketRolesTest() {
        // The peer, no root, must reach the socket in the test's folder.
        chmod(folder_.c_str(), 0755);
    }

    // The answers of a peer in the lp group, which lets it at the socket.
    std::vector<json> PeerAnswers(const std::vector<std::string>& requests) {
        // The requests go out as they stand, so each must end in its own newline, unlike those
        // given to Ask().
        PeerChild peer(Path(), GroupNamed("lp"), requests);
        // A failure line from the child counts as an answer here: it ends the wait and is seen by
        // the caller in place of the answer expected. If the wait runs out, fewer answers are
        // returned, so callers check the size before they use one.
        EXPECT_TRUE(TurnUntil([&] { return peer.Answers().size() >= requests.size(); }))
            << "the peer got " << peer.Answers().size() << " answers";
        // Returned as a copy, since Answers() refers into `peer`. Leaving this method destroys
        // `peer`, which kills the child and so closes its connection.
        return peer.Answers();
    }

    json Ask(Client& client, const std::string& request) {
        client.Send(request + "\n");
        return Next(client);
    }
};

// One request from a peer that has the same credentials in every case, so only `admin_group` and
// `request` decide the outcome. `writes` is the exact list of bytes latched, and stays empty for a
// lock or unlock even where it is allowed.
struct RoleCase {
    const char* name;
    const char* admin_group;
    const char* request;
    bool forbidden;
    std::vector<std::uint32_t> writes;
};

std::ostream& operator<<(std::ostream& out, const RoleCase& c) {
    return out << c.name;
}

class SocketRoleCaseTest : public SocketRolesTest, public testing::WithParamInterface<RoleCase> {};

TEST_P(SocketRoleCaseTest, AnswersThePeersCommandForItsRole) {
    ASSERT_NE(GroupNamed("lp"), static_cast<gid_t>(-1)) << "the lp group is missing";
    // The admins' group is given to the door at its start. The first and the last case send the
    // same lock request and differ in this group alone.
    Started(GetParam().admin_group);
    const std::vector<json> answers = PeerAnswers({std::string(GetParam().request) + "\n"});
    ASSERT_EQ(answers.size(), 1u);
    const json& answer = answers.front();
    if (GetParam().forbidden) {
        EXPECT_EQ(answer.value("ok", true), false) << answer;
        EXPECT_EQ(answer.value("forbidden", false), true) << answer;
        // "forbidden" and "refused" are kept apart: the first means the peer's role does not allow
        // the command, the second that a rule such as a lock stands in its way.
        EXPECT_FALSE(answer.contains("refused")) << answer;
        EXPECT_NE(answer.value("error", "").find("needs the admin role"), std::string::npos)
            << answer;
        EXPECT_NE(answer.value("error", "").find("uid 65534"), std::string::npos) << answer;
    } else {
        EXPECT_EQ(answer.value("ok", false), true) << answer;
    }
    // Relay 2 is bit 1, so the operator's "on" writes 0x02; a forbidden command must write
    // nothing.
    EXPECT_EQ(DataWrites(), GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SocketRoleCaseTest,
    testing::Values(
        RoleCase{"AnOperatorsLockIsForbidden",
                 "",
                 R"({"command":"lock","relay":3,"reason":"serviced"})",
                 true,
                 {}},
        RoleCase{"AnOperatorsUnlockIsForbidden", "", R"({"command":"unlock","relay":3})", true, {}},
        RoleCase{"AnOperatorSwitches", "", R"({"command":"on","relays":[2]})", false, {0x02}},
        // Its gid is nobody's: the group it is a member of besides counts.
        RoleCase{"AMemberOfTheAdminsGroupLocks",
                 "lp",
                 R"({"command":"lock","relay":3,"reason":"serviced"})",
                 false,
                 {}}),
    [](const testing::TestParamInfo<RoleCase>& info) { return info.param.name; });

TEST_F(SocketRolesTest, AnAdminsLockFromTheGroupHolds) {
    Started("lp");
    // The peer is gone once this returns. A lock outlives the connection that set it, whereas a
    // hold ends with its own.
    PeerAnswers({R"({"command":"lock","relay":3,"reason":"serviced"})"
                 "\n"});
    Client client(Path());
    // This client is the test process, which runs as root, and still it is refused: a lock binds
    // admins too until it is taken off.
    const json refused = Ask(client, R"({"command":"on","relays":[3]})");
    EXPECT_EQ(refused.value("refused", false), true) << refused;
    EXPECT_TRUE(DataWrites().empty());
}

TEST_F(SocketRolesTest, OnlyAnAdminEndsAnotherClientsHold) {
    Started();
    // Must stay in scope to the end: closing this connection would end the hold, and the checks
    // below could no longer tell who ended it.
    Client holder(Path());
    ASSERT_EQ(Ask(holder, R"({"command":"hold","relay":2,"on":true})").value("byte", -1), 0x02);

    const std::vector<json> answers = PeerAnswers({R"({"command":"release","relay":2})"
                                                   "\n"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front().value("forbidden", false), true) << answers.front();
    // Releasing as such is open to an operator; the error must say that the trouble is whose hold
    // it is.
    EXPECT_NE(answers.front().value("error", "").find("another caller's hold on relay 2"),
              std::string::npos)
        << answers.front();
    Client admin(Path());
    // held_by counts from zero, so relay 2 is at index 1, and null there means that nobody holds
    // it.
    EXPECT_NE(Ask(admin, R"({"command":"status"})")["held_by"][1], nullptr) << "the hold ended";

    const json released = Ask(admin, R"({"command":"release","relay":2})");
    EXPECT_EQ(released.value("ok", false), true) << released;
    // The answer to the release already shows the state after it, so no further status request is
    // needed.
    EXPECT_EQ(released["held_by"][1], nullptr) << released;
}

}  // namespace
