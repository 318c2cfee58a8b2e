#pragma once

// A real HTTP door on a loopback port, its loop turned by the test between
// the client's reads, on one thread.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "recording_port.h"
#include "tarnwickd/http/http_door.h"

namespace httptest {

using tarnwickd::HttpDoor;

inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// What the service reports, as a test sets it.
class ReportStub : public tarnwickd::ServiceReport {
public:
    tarnwickd::ServiceHealth Health() const override { return health; }
    std::string MetricsText() const override { return metrics; }

    tarnwickd::ServiceHealth health;
    std::string metrics = "# TYPE tarnwick_up gauge\ntarnwick_up 1\n";
};

// A loopback port that nothing listens on, as the kernel hands them out.
inline int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);
    return ntohs(address.sin_port);
}

// A real door on a loopback port, its loop turned by the test between the
// client's reads, on one thread.
class HttpDoorOnLoopback : public testing::Test {
protected:
    HttpDoorOnLoopback() {
        port_.SetRegister(888, 0x00);  // the board starts with every relay off
        entry_.Attach(executor_);
        entry_.AddRecordListener(history_);
        port_number_ = FreePort();
        listen_ = "127.0.0.1:" + std::to_string(port_number_);
        options_.listen = tarnwickd::ParseListenAddress(listen_);
    }

    HttpDoor& Door() {
        if (!door_) {
            door_.emplace(loop_, entry_, profile_, options_, log_, history_, report_, tuning_);
        }
        return *door_;
    }

    void Start() {
        const auto error = Door().Start();
        ASSERT_FALSE(error) << error->message;
    }

    // A client connected to the door from `from` (127.0.0.1 unless said),
    // its socket non-blocking.
    int Connect(const char* from = nullptr) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            inet_pton(AF_INET, from, &source.sin_addr);
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_number_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    }

    // Turns the loop and reads what comes on `fd` until `done` says it is
    // enough or the server closed; bounded, so that a fault fails the test.
    std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& done) {
        std::string received;
        for (int turn = 0; turn < 500 && !done(received); ++turn) {
            loop_.RunOnce(std::chrono::milliseconds(10));
            char buffer[4096];
            ssize_t count = 0;
            while ((count = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                received.append(buffer, static_cast<std::size_t>(count));
            }
            if (count == 0) {
                break;
            }
        }
        return received;
    }

    // One request on its own connection, answered and closed.
    std::string Exchange(const std::string& request, const char* from = nullptr) {
        const int fd = Connect(from);
        EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string answer = ReadUntil(fd, [](const std::string&) { return false; });
        close(fd);
        return answer;
    }

    static std::string Request(const std::string& method, const std::string& path,
                               const std::string& body = "", const std::string& headers = "") {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
               headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Opens an event stream and waits for its first event.
    int OpenStream() {
        const int fd = Connect();
        const std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        const std::string opening = ReadUntil(
            fd, [](const std::string& text) { return text.find("event: state") != text.npos; });
        EXPECT_NE(opening.find("event: state"), std::string::npos) << opening;
        return fd;
    }

    // Turns the loop until `condition` holds; false if it never does.
    bool TurnUntil(const std::function<bool()>& condition) {
        for (int turn = 0; turn < 500 && !condition(); ++turn) {
            loop_.RunOnce(std::chrono::milliseconds(10));
        }
        return condition();
    }

    testsupport::RecordingPort port_;
    tarnwickd::EventLoop loop_;
    relayops::CommandExecutor executor_{port_, 888, relayops::CommandExecutor::Strobe::kByCaller};
    std::ostringstream log_text_;
    tarnwickd::ServiceLog log_{log_text_, false};
    tarnwickd::CommandEntry entry_{loop_, log_};
    relayops::BoardProfile profile_;
    tarnwickd::History history_;
    ReportStub report_;
    tarnwickd::HttpOptions options_;
    tarnwickd::HttpDoorTuning tuning_;
    int port_number_ = 0;
    std::string listen_;
    std::optional<HttpDoor> door_;
};

}  // namespace httptest
