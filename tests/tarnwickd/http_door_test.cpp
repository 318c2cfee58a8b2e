#include "tarnwickd/http/http_door.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "http_door_fixture.h"
#include "tarnwickd/service_options.h"

namespace {

using httptest::HttpDoorOnLoopback;
using httptest::kToken;
using tarnwickd::DoorError;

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
    ASSERT_TRUE(std::holds_alternative<tarnwickd::CommandEntry::Ticket>(
        entry_.Submit(relayops::SetByte{0x21}, {"test", "the test"}, nullptr)));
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
