#include "tarnwickd/http/http_door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

#include "recording_port.h"
#include "tarnwickd/service_options.h"

namespace {

using tarnwickd::DoorError;
using tarnwickd::HttpDoor;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// A loopback port that nothing listens on, as the kernel hands them out.
int FreePort() {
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
        port_number_ = FreePort();
        listen_ = "127.0.0.1:" + std::to_string(port_number_);
        options_.listen = tarnwickd::ParseListenAddress(listen_);
    }

    HttpDoor& Door() {
        if (!door_) {
            door_.emplace(loop_, entry_, profile_, options_, log_);
        }
        return *door_;
    }

    void Start() {
        const auto error = Door().Start();
        ASSERT_FALSE(error) << error->message;
    }

    // A client connected to the door, its socket non-blocking.
    int Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    std::string Exchange(const std::string& request) {
        const int fd = Connect();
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
    relayops::CommandExecutor executor_{port_, 888};
    std::ostringstream log_text_;
    tarnwickd::ServiceLog log_{log_text_, false};
    tarnwickd::CommandEntry entry_{log_};
    tarnwickd::EventLoop loop_;
    relayops::BoardProfile profile_;
    tarnwickd::HttpOptions options_;
    int port_number_ = 0;
    std::string listen_;
    std::optional<HttpDoor> door_;
};

TEST_F(HttpDoorOnLoopback, StreamsClosedByTheirClientFreeTheirPlaceWithoutALatch) {
    Start();
    // More than one address may hold (128): each closed stream must go at
    // once, not at the next latch or keep-alive.
    for (int stream = 0; stream < 200; ++stream) {
        const int fd = OpenStream();
        ASSERT_EQ(Door().EventStreamCount(), 1u) << "stream " << stream;
        close(fd);
        ASSERT_TRUE(TurnUntil([&] { return Door().EventStreamCount() == 0; }))
            << "stream " << stream << " stays open after its client went";
    }
    const std::string answer = Exchange(Request("GET", "/api/v1/status"));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

TEST_F(HttpDoorOnLoopback, ALatchReachesEveryStreamOnce) {
    Start();
    std::vector<int> streams;
    for (int stream = 0; stream < 5; ++stream) {
        streams.push_back(OpenStream());
    }
    EXPECT_EQ(Door().Status(), "http: 5 event streams");
    ASSERT_FALSE(entry_.Submit(relayops::SetByte{0x21}, {"test", "the test"}).refused);
    for (const int fd : streams) {
        const std::string text = ReadUntil(
            fd, [](const std::string& got) { return got.find("\"byte\":33") != got.npos; });
        EXPECT_NE(text.find("event: latch"), std::string::npos) << text;
        EXPECT_EQ(text.find("event: latch"), text.rfind("event: latch")) << text;
        close(fd);
    }
}

TEST_F(HttpDoorOnLoopback, ACommandWithoutCredentialsIsLoggedWithItsAddress) {
    Start();
    const std::string answer =
        Exchange(Request("PUT", "/relay/1/value", "1", "Content-Type: text/plain\r\n"));
    EXPECT_EQ(answer.rfind("HTTP/1.1 204", 0), 0u) << answer;
    // The entry's line; the door writes none of its own.
    EXPECT_EQ(log_text_.str(),
              "serving HTTP on " + listen_ + "\nhttp from 127.0.0.1: on 1: latched 0x01\n");
}

TEST_F(HttpDoorOnLoopback, ACommandIsLoggedWithTheTokensName) {
    options_.tokens = {{"ci", kToken}};
    Start();
    const std::string answer = Exchange(Request(
        "PUT", "/relay/1/value", "1",
        std::string("Authorization: Bearer ") + kToken + "\r\nContent-Type: text/plain\r\n"));
    EXPECT_EQ(answer.rfind("HTTP/1.1 204", 0), 0u) << answer;
    EXPECT_NE(log_text_.str().find("\nhttp token ci from 127.0.0.1: on 1: latched 0x01\n"),
              std::string::npos)
        << log_text_.str();
    EXPECT_EQ(log_text_.str().find(kToken), std::string::npos);
}

TEST_F(HttpDoorOnLoopback, OnceTheStopBeganCommandsAndNewStreamsAre503) {
    Start();
    const int open_stream = OpenStream();
    const std::size_t calls = port_.calls().size();
    entry_.StopTaking();
    Door().StopTaking();
    for (const std::string& request :
         {Request("PUT", "/relay/5/value", "1"),
          Request("POST", "/api/v1/commands", R"({"command":"pulse","relay":2,"ms":20000})",
                  "Content-Type: application/json\r\n"),
          Request("GET", "/api/v1/events")}) {
        const std::string answer = Exchange(request);
        EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << request << answer;
        EXPECT_NE(answer.find("stopping"), std::string::npos) << answer;
    }
    EXPECT_EQ(port_.calls().size(), calls) << "a refused command reached the board";

    // The flush ends the open stream: its client sees the end, the door is flushed.
    EXPECT_FALSE(Door().Flushed());
    Door().Flush();
    const std::string rest =
        ReadUntil(open_stream, [](const std::string& text) { return text.ends_with("0\r\n\r\n"); });
    EXPECT_TRUE(rest.ends_with("0\r\n\r\n")) << rest;
    EXPECT_TRUE(TurnUntil([&] { return Door().Flushed(); }));
    close(open_stream);
}

TEST_F(HttpDoorOnLoopback, BadBytesAreRefusedAndTheDoorGoesOn) {
    Start();
    struct Case {
        std::string bytes;
        const char* status;  // nullptr: no answer owed yet, the line has not ended
    };
    const Case cases[] = {
        {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), nullptr},  // TLS
        {"GET /api/v1/status HTTP/1.1\r\nHost: a\r\nContent-Length: -5\r\n\r\n", "HTTP/1.1 400"},
        {"GET /" + std::string(40000, 'A') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414"},
        {"GET /api/v1/status HTTP/1.1\r\nHost: a\r\nX: " + std::string(40000, 'b') + "\r\n\r\n",
         "HTTP/1.1 431"},
    };
    std::vector<int> clients;
    for (const Case& c : cases) {
        clients.push_back(Connect());
        send(clients.back(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    }
    // Served while every bad client is still connected.
    const std::string answer = Exchange(Request("GET", "/api/v1/status"));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (cases[i].status) {
            const std::string refusal = ReadUntil(
                clients[i], [](const std::string& text) { return text.find("\r\n") != text.npos; });
            EXPECT_EQ(refusal.rfind(cases[i].status, 0), 0u) << i << ": " << refusal;
        }
        close(clients[i]);
    }
}

TEST_F(HttpDoorOnLoopback, AnAddressInUseIsAConfigurationErrorWithItsReason) {
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto& address = options_.listen->address;
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), options_.listen->length),
              0);
    ASSERT_EQ(listen(holder, 1), 0);
    const auto error = Door().Start();
    close(holder);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, DoorError::Kind::kConfiguration);
    EXPECT_NE(error->message.find("cannot serve HTTP on " + listen_ + ": Address already in use"),
              std::string::npos)
        << error->message;
}

TEST_F(HttpDoorOnLoopback, ABadCertificateIsFoundBeforeThePortIsTaken) {
    options_.certificate_pem =
        "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";
    options_.key_pem = "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n";
    const auto checked = Door().Check();
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->kind, DoorError::Kind::kConfiguration);
    EXPECT_NE(checked->message.find("certificate"), std::string::npos) << checked->message;
    const auto started = Door().Start();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->message, checked->message);
    // Nothing listens: the address is free for another.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(probe, reinterpret_cast<const sockaddr*>(&options_.listen->address),
                   options_.listen->length),
              0);
    close(probe);
}

TEST_F(HttpDoorOnLoopback, AReloadTakesTheNewTokens) {
    options_.tokens = {{"old", kToken}};
    Start();
    const std::string fresh_token = "fedcba9876543210fedcba9876543210";
    tarnwickd::ServiceOptions fresh;
    fresh.http = options_;
    fresh.http.tokens_file = "/etc/tarnwick/http-tokens";
    fresh.http.tokens = {{"new", fresh_token}};
    EXPECT_EQ(Door().Reload(fresh), "HTTP users and tokens reloaded");
    const auto status_with = [&](const std::string& token) {
        return Exchange(
            Request("GET", "/api/v1/status", "", "Authorization: Bearer " + token + "\r\n"));
    };
    EXPECT_EQ(status_with(kToken).rfind("HTTP/1.1 401", 0), 0u);
    EXPECT_EQ(status_with(fresh_token).rfind("HTTP/1.1 200", 0), 0u);
}

}  // namespace
