// The control socket door on a real socket in a folder of the test's own,
// served by the loop under test, with a real command entry and executor on
// a recorded board.
#include "tarnwickd/socket/socket_door.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/service_socket.h"
#include "recording_port.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int32_t kPort = 0x378;

// One client's end, non-blocking; the lines it has read so far.
class Client {
public:
    explicit Client(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return connected_; }

    void Send(const std::string& text) {
        ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }

    // Takes what has arrived; true once a whole line waits or the door closed.
    bool Ready() {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = recv(fd_, chunk, sizeof chunk, 0)) > 0) {
            input_.append(chunk, static_cast<std::size_t>(got));
        }
        ended_ = ended_ || got == 0;
        return ended_ || input_.find('\n') != std::string::npos;
    }
    std::optional<std::string> TakeLine() {
        const std::size_t end = input_.find('\n');
        if (end == std::string::npos) {
            return std::nullopt;
        }
        std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        return line;
    }
    bool Ended() const { return ended_ && input_.empty(); }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool ended_ = false;
    std::string input_;
};

class SocketDoorTest : public testing::Test {
protected:
    SocketDoorTest() {
        char folder[] = "/tmp/tarnwick-socket-door-XXXXXX";
        folder_ = mkdtemp(folder);
        setenv(protocol::kSocketFolderVariable, folder_.c_str(), 1);
        port_.SetRegister(kPort, 0x00);
        port_.SetRegister(kPort + 2, 0x0C);
        profile_.names[2] = "PSU";
        entry_.Attach(executor_);
    }
    ~SocketDoorTest() override {
        door_.reset();
        unsetenv(protocol::kSocketFolderVariable);
        rmdir(folder_.c_str());
    }

    tarnwickd::SocketDoor& Started() {
        door_.emplace(loop_, entry_, kPort, profile_, log_);
        const std::optional<tarnwickd::DoorError> error = door_->Start();
        EXPECT_FALSE(error.has_value()) << error->message;
        return *door_;
    }

    std::string Path() const { return protocol::ServiceSocketPath(kPort); }

    // Turns the loop until `done`, at most 200 turns of at most 50 ms.
    template <class Done>
    bool TurnUntil(const Done& done) {
        for (int turn = 0; turn < 200 && !done(); ++turn) {
            loop_.RunOnce(50ms);
        }
        return done();
    }

    // The next line the client gets, as JSON; null when none came.
    json Next(Client& client) {
        if (!TurnUntil([&] { return client.Ready(); })) {
            return nullptr;
        }
        const std::optional<std::string> line = client.TakeLine();
        return line ? json::parse(*line) : json(nullptr);
    }

    std::vector<std::uint32_t> DataWrites() const { return port_.WritesTo(kPort); }

    std::string folder_;
    testsupport::RecordingPort port_;
    tarnwickd::EventLoop loop_;
    relayops::CommandExecutor executor_{port_, kPort, relayops::CommandExecutor::Strobe::kByCaller};
    relayops::BoardProfile profile_;
    std::ostringstream log_text_;
    tarnwickd::ServiceLog log_{log_text_, false};
    tarnwickd::CommandEntry entry_{loop_, log_};
    std::optional<tarnwickd::SocketDoor> door_;
};

TEST_F(SocketDoorTest, ACommandGoesThroughTheEntryWithThePeersCredentials) {
    Started();
    // Said when it serves: once the loop turns, after the start state.
    const std::string listening = "control socket: listening on " + Path();
    EXPECT_EQ(log_text_.str().find(listening), std::string::npos) << log_text_.str();
    loop_.RunOnce(0ms);
    EXPECT_NE(log_text_.str().find(listening), std::string::npos) << log_text_.str();
    Client client(Path());
    ASSERT_TRUE(client.Connected());
    client.Send(R"({"command":"on","relays":["psu"],"id":"a"})"
                "\n");
    const json answer = Next(client);
    EXPECT_EQ(answer.value("ok", false), true) << answer;
    EXPECT_EQ(answer.value("id", ""), "a") << answer;
    EXPECT_EQ(answer.value("byte", -1), 4) << answer;
    EXPECT_EQ(answer["names"][2], "PSU") << answer;
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x04});
    const std::string origin = "socket pid " + std::to_string(getpid()) + " uid " +
                               std::to_string(getuid()) + " gid " + std::to_string(getgid()) + ": ";
    EXPECT_NE(log_text_.str().find(origin), std::string::npos) << log_text_.str();
    EXPECT_NE(log_text_.str().find("latched 0x04"), std::string::npos) << log_text_.str();
    EXPECT_EQ(door_->Status(), "socket: 1 client");
}

TEST_F(SocketDoorTest, ANameChangedInTheProfileIsTheOneTakenNext) {
    Started();
    profile_.names[2] = "Lamp";
    Client client(Path());
    client.Send(R"({"command":"on","relays":["lamp"]})"
                "\n");
    EXPECT_EQ(Next(client).value("byte", -1), 4);
    client.Send(R"({"command":"off","relays":["psu"]})"
                "\n");
    EXPECT_EQ(Next(client).value("ok", true), false);
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x04});
}

struct BadRequest {
    const char* what;
    std::string line;
    const char* error;  // a part of the error line
};

TEST_F(SocketDoorTest, BadBytesAreAnsweredWithAnErrorAndTouchNothing) {
    Started();
    const BadRequest cases[] = {
        {"binary", std::string("\x00\xff\x01\x80", 4), ""},
        {"no JSON", "on 1", ""},
        {"unknown name", R"({"command":"on","relays":["nobody"]})", "nobody"},
        {"unknown verb", R"({"command":"explode"})", "explode"},
        {"relay out of range", R"({"command":"pulse","relay":9,"ms":10})", ""},
    };
    Client client(Path());
    for (const BadRequest& bad : cases) {
        client.Send(bad.line + "\n");
        const json answer = Next(client);
        EXPECT_EQ(answer.value("ok", true), false) << bad.what << ": " << answer;
        EXPECT_NE(answer.value("error", "").find(bad.error), std::string::npos)
            << bad.what << ": " << answer;
    }
    EXPECT_TRUE(DataWrites().empty());
    // Still served after all of them.
    client.Send(R"({"command":"status"})"
                "\n");
    EXPECT_EQ(Next(client).value("ok", false), true);
}

TEST_F(SocketDoorTest, ALineOverTheLimitIsRefusedAndTheClientClosed) {
    Started();
    Client client(Path());
    client.Send(std::string(protocol::kLongestRequestLine + 10, 'x'));
    const json answer = Next(client);
    EXPECT_EQ(answer.value("ok", true), false) << answer;
    EXPECT_TRUE(TurnUntil([&] { return client.Ready() && client.Ended(); }));
    EXPECT_TRUE(DataWrites().empty());
}

TEST_F(SocketDoorTest, AfterStopTakingCommandsAreRefusedAndTheFlushSendsWhatIsOwed) {
    tarnwickd::SocketDoor& door = Started();
    Client client(Path());
    client.Send(R"({"command":"pulse","relay":2,"ms":60000})"
                "\n");
    ASSERT_EQ(Next(client).value("byte", -1), 2);
    Client watcher(Path());
    watcher.Send(R"({"command":"watch"})"
                 "\n");
    ASSERT_EQ(Next(watcher).value("ok", false), true);

    // The service's stop, all in one go: the entry and every door stop
    // taking, the pulses end, every door flushes.
    entry_.StopTaking();
    door.StopTaking();
    client.Send(R"({"command":"on","relays":[1],"id":9})"
                "\n");
    Client late(Path());  // waits in the backlog, never taken
    entry_.Finish();
    door.Flush();
    EXPECT_NE(access(Path().c_str(), F_OK), 0) << "the socket file is still there";
    EXPECT_TRUE(TurnUntil([&] { return door.Flushed(); }));

    const json ended = Next(client);
    EXPECT_EQ(ended.value("event", ""), "pulse-ended") << ended;
    EXPECT_EQ(ended.value("byte", -1), 0) << ended;
    const json refused = Next(client);
    EXPECT_EQ(refused.value("ok", true), false) << refused;
    EXPECT_EQ(refused.value("id", 0), 9) << refused;
    EXPECT_NE(refused.value("error", "").find("stopping"), std::string::npos) << refused;
    EXPECT_EQ(Next(watcher).value("event", ""), "latch");

    // While another door still flushes, what comes is refused, not hung up on.
    client.Send(R"({"command":"pulse","relay":5,"ms":1000})"
                "\n");
    EXPECT_EQ(Next(client).value("error", ""), "tarnwickd is stopping");
    EXPECT_TRUE(door.Flushed());
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x02, 0x00}));
    // The service's exit.
    door_.reset();
    EXPECT_TRUE(client.Ready() && client.Ended());
    EXPECT_TRUE(watcher.Ready() && watcher.Ended());
}

TEST_F(SocketDoorTest, AClientThatVanishedWithItsPulseRunningHoldsUpNoFlush) {
    tarnwickd::SocketDoor& door = Started();
    std::optional<Client> client;
    client.emplace(Path());
    client->Send(R"({"command":"pulse","relay":6,"ms":60000})"
                 "\n");
    ASSERT_EQ(Next(*client).value("byte", -1), 0x20);
    client.reset();
    entry_.StopTaking();
    door.StopTaking();
    // Its pulse-ended line goes to nobody: no signal, nothing owed.
    entry_.Finish();
    door.Flush();
    EXPECT_TRUE(door.Flushed());
    EXPECT_TRUE(TurnUntil([&] { return door.Status() == "socket: 0 clients"; }));
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x20, 0x00}));
}

TEST_F(SocketDoorTest, ALiveServiceOnTheSocketIsInUseAndAFileInTheWayIsConfiguration) {
    Started();
    tarnwickd::SocketDoor second(loop_, entry_, kPort, profile_, log_);
    const std::optional<tarnwickd::DoorError> in_use = second.Start();
    ASSERT_TRUE(in_use.has_value());
    EXPECT_EQ(in_use->kind, tarnwickd::DoorError::Kind::kInUse) << in_use->message;

    const std::string file = folder_ + "/not-a-folder";
    { std::ofstream(file) << "x"; }
    setenv(protocol::kSocketFolderVariable, file.c_str(), 1);
    const std::optional<tarnwickd::DoorError> checked = second.Check();
    unlink(file.c_str());
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->kind, tarnwickd::DoorError::Kind::kConfiguration);
    EXPECT_NE(checked->message.find("not a folder"), std::string::npos) << checked->message;
}

}  // namespace
