#pragma once

// The control socket door on a real socket in a folder of the test's own,
// served by the loop under test, with a real command entry and executor on
// a recorded board.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/service_socket.h"
#include "recording_port.h"
#include "tarnwickd/socket/socket_door.h"

namespace sockettest {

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
    // Sends nothing more, and reads on.
    void EndSending() { shutdown(fd_, SHUT_WR); }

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

class SocketDoorFixture : public testing::Test {
protected:
    SocketDoorFixture() {
        char folder[] = "/tmp/tarnwick-socket-door-XXXXXX";
        folder_ = mkdtemp(folder);
        setenv(protocol::kSocketFolderVariable, folder_.c_str(), 1);
        port_.SetRegister(kPort, 0x00);
        port_.SetRegister(kPort + 2, 0x0C);
        profile_.names[2] = "PSU";
        entry_.Attach(executor_);
        entry_.AddRecordListener(history_);
    }
    ~SocketDoorFixture() override {
        door_.reset();
        unsetenv(protocol::kSocketFolderVariable);
        rmdir(folder_.c_str());
    }

    // Members of `admin_group` (a group's name) are admins besides root.
    tarnwickd::SocketDoor& Started(const std::string& admin_group = {}) {
        door_.emplace(loop_, entry_, kPort, profile_, history_, log_, admin_group);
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
    tarnwickd::History history_;
    std::optional<tarnwickd::SocketDoor> door_;
};

}  // namespace sockettest
