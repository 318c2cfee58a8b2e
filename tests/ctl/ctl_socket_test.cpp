/*
 * Runs ctl against a control socket that is dead, closed to the caller, misbehaving or absent, and
 * checks its exit code, its exact error text and the trace of port accesses. Each test first puts
 * the socket in place, where it needs one, and only then runs ctl, as a FakeService listens from
 * its constructor on. A socket file with no listener lets ctl drive the port itself. In the other
 * tests ctl must exit 1 and leave no trace file, which shows that it never touched the port.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_service.h"
#include "protocol/service_protocol.h"
#include "sim_board_fixture.h"

namespace {

using ctltest::FakeService;
using ctltest::Finished;
using ctltest::SimBoardFixture;

// ctl's first latch on a board at power-on, as the trace shows it.
const std::vector<std::string> kRelayOneOn = {"R 0x037A 0x0C", "W 0x037A 0xDF", "R 0x0378 0x00",
                                              "W 0x0378 0x01", "R 0x037A 0xDF", "W 0x037A 0xDE",
                                              "W 0x037A 0xDF", "R 0x0378 0x01"};

class CtlSocketTest : public SimBoardFixture {
protected:
    // The file is named by the port's hex address without the 0x, so this is the socket for 0x378.
    std::filesystem::path SocketOf378() const { return socket_folder_ / "378.sock"; }
};

TEST_F(CtlSocketTest, AStaleSocketFileIsNoServiceAndCtlClaims) {
    std::filesystem::create_directory(socket_folder_);
    // Left behind as by a service that was killed: the file, nobody listening.
    { const FakeService gone(SocketOf378(), FakeService::Behaviour::kNeverAccepts); }
    // FakeService closes its descriptor but does not unlink the path, so the file outlives the
    // object and a connect to it is refused.
    ASSERT_TRUE(std::filesystem::is_socket(SocketOf378()));

    const Finished run = Run({"on", "1"}, true);

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(TraceAccesses(), kRelayOneOn);
    // 888 is 0x378 in decimal; relay 1 is bit 0 of the latch, hence 0x01.
    EXPECT_EQ(Port(888).latched, 0x01);
}

// Never a silent claim instead: the service behind the socket may hold the
// port, and the operator must learn how to get in.
TEST_F(CtlSocketTest, ASocketCtlMayNotOpenIsAnErrorWithTheFix) {
    std::filesystem::create_directory(socket_folder_);
    const FakeService service(SocketOf378(), FakeService::Behaviour::kNeverAccepts);
    // Connecting to a Unix socket needs write permission on its file, so mode 0 turns a plain user
    // away with EACCES although the service listens.
    ASSERT_EQ(chmod(SocketOf378().c_str(), 0), 0);
    // root passes every permission check; without these two capabilities
    // it meets them as a user does.
    std::vector<std::string> launcher;
    // Any other user is stopped by mode 0 alone, so the launcher stays empty for them.
    if (geteuid() == 0) {
        launcher = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
    }
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"on", "1"}, {"watch"}}) {
        const Finished run = RunLaunchedBy(launcher, words);
        EXPECT_EQ(run.exit_code, 1) << words[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tarnwick-ctl: Cannot connect to tarnwickd's control socket " +
                               SocketOf378().string() +
                               ": Permission denied. The service lets the lp group in: add your "
                               "user to it (sudo usermod -aG lp $USER), then log out and in "
                               "again.\n");
    }
    EXPECT_FALSE(std::filesystem::exists(trace_file_)) << "ctl claimed the port";
}

struct Misbehaviour {
    const char* name;
    FakeService::Behaviour behaviour;
    std::string error;  // what an error answer says
    // All of stderr after the program's name; the word SOCKET in it stands for the path, which is
    // known only when the test runs.
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const Misbehaviour& misbehaviour) {
    return out << misbehaviour.name;
}

class CtlMisbehavingServiceTest : public CtlSocketTest,
                                  public ::testing::WithParamInterface<Misbehaviour> {};

// Exit 1 as for a port that cannot be used, never a hang, and never a claim.
TEST_P(CtlMisbehavingServiceTest, IsAnErrorNamingTheSocket) {
    std::filesystem::create_directory(socket_folder_);
    FakeService service(SocketOf378(), GetParam().behaviour, GetParam().error);

    const Finished run = Run({"on", "1"}, true);

    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    std::string message = GetParam().message;
    // Only the first upper-case SOCKET is replaced, 6 being its length; the Refuses message has
    // none and is compared as it stands.
    if (const std::size_t socket = message.find("SOCKET"); socket != std::string::npos) {
        message.replace(socket, 6, SocketOf378().string());
    }
    EXPECT_EQ(run.err, "tarnwick-ctl: " + message + "\n");
    EXPECT_FALSE(std::filesystem::exists(trace_file_)) << "ctl claimed the port";
    // A service that never accepts runs no thread and reads no request, so there is nothing to
    // check for it.
    if (GetParam().behaviour != FakeService::Behaviour::kNeverAccepts) {
        const std::optional<std::string> request = service.Request();
        ASSERT_TRUE(request) << "ctl sent no request line";
        const protocol::ServiceRequestResult parsed = protocol::ParseServiceRequest(*request, {});
        ASSERT_TRUE(parsed.request) << *request;
        // Relay 1 becomes the mask 0x01; comparing the parsed command keeps the test independent
        // of how the request line is laid out.
        EXPECT_EQ(parsed.request->command,
                  relayops::Command(relayops::SwitchRelays{relayops::RelaySwitch::kOn, 0x01}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Services, CtlMisbehavingServiceTest,
    ::testing::Values(
        Misbehaviour{"Hangs", FakeService::Behaviour::kNeverAccepts, "",
                     "tarnwickd did not answer in time on its control socket SOCKET: it seems "
                     "to hang. A command still waiting for its turn there is dropped as "
                     "tarnwick-ctl hangs up. See its log (journalctl -u tarnwickd), or restart "
                     "it (sudo systemctl restart tarnwickd)."},
        Misbehaviour{"Closes", FakeService::Behaviour::kClosesAtRequest, "",
                     "tarnwickd closed its control socket SOCKET before it answered: it has "
                     "stopped or restarted (journalctl -u tarnwickd)."},
        Misbehaviour{"Refuses", FakeService::Behaviour::kAnswersWithError,
                     "cannot write the board file",
                     "tarnwickd refused the command: cannot write the board file"}),
    [](const ::testing::TestParamInfo<Misbehaviour>& info) { return info.param.name; });

TEST_F(CtlSocketTest, WatchAndHistoryWithoutAServiceSayHowToStartOne) {
    for (const auto& [command, needs] :
         {std::pair{"watch", "watching needs"}, std::pair{"history", "the history needs"}}) {
        // No socket is made for 0x278, so ctl finds nobody there; unlike on, these two commands
        // cannot fall back to claiming the port.
        const Finished run = Run({"--port", "0x278", command}, true);

        EXPECT_EQ(run.exit_code, 1) << command;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tarnwick-ctl: " + std::string(needs) +
                               " tarnwickd serving the port at $278, and none answers on " +
                               (socket_folder_ / "278.sock").string() +
                               ". Start it with sudo systemctl start tarnwickd (its port is set "
                               "in /etc/tarnwick/tarnwickd.conf), or run tarnwickd --port "
                               "0x278.\n");
        EXPECT_FALSE(std::filesystem::exists(trace_file_)) << command << " claimed the port";
    }
}

}  // namespace
