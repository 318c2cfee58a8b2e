// The HTTP door against hostile clients: a page of another site, smuggled
// requests, password guessing, slow and crowding clients, an unfinished TLS
// handshake. A real door on loopback, its loop turned by the test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "http_door_fixture.h"

namespace {

using httptest::HttpDoorOnLoopback;
using httptest::kToken;

// mkpasswd -m yescrypt 'correct horse'.
constexpr const char* kYescrypt =
    "$y$j9T$Zstz0VsKyhJxTsfL.RdkX/$jy4jF6ZWilyZHRsBhRaoHgY4KI6bj06HU3bf6v9zHd8";
// "ops:correct horse", "ops:wrong", "root:correct horse" in base64.
constexpr const char* kRight = "Authorization: Basic b3BzOmNvcnJlY3QgaG9yc2U=\r\n";
constexpr const char* kWrong = "Authorization: Basic b3BzOndyb25n\r\n";
constexpr const char* kUnknown = "Authorization: Basic cm9vdDpjb3JyZWN0IGhvcnNl\r\n";

// A self-signed certificate for 127.0.0.1 and its key, for the TLS door.
constexpr const char* kCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBgDCCASWgAwIBAgIUNfSISML8mTGFLhWiFp0nWjVKz9IwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIxNzIwMzMzOFoYDzIxMjYxMTIz
MjAzMzM4WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAQJOXlMUXdNEJeVPf7QTEOHLZcOO6yyNA8byNFLeAVHf9T24wbmd90o
8YlLYJAlLcXspSQpRQa11a7An3BoT/Evo1MwUTAdBgNVHQ4EFgQU7ei7rGx49YqU
nv0CYInOklRoT5owHwYDVR0jBBgwFoAU7ei7rGx49YqUnv0CYInOklRoT5owDwYD
VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEAo2IcCBKbOu0Ueyj75TUF
4UHBpxG/kHiWXd9oyHuEo3oCIQCMeQBqPBv/owrvR9VO30vcD/vHxuB1fZj7p75q
3DvM7w==
-----END CERTIFICATE-----
)";
constexpr const char* kKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg4VcWY3xIgM3ds3zH
iw+3aEti3tQNOEE2/MgvzrFaGKShRANCAAQJOXlMUXdNEJeVPf7QTEOHLZcOO6yy
NA8byNFLeAVHf9T24wbmd90o8YlLYJAlLcXspSQpRQa11a7An3BoT/Ev
-----END PRIVATE KEY-----
)";

std::string StatusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

TEST_F(HttpDoorOnLoopback, OnlyTheNamesOfThisServiceAreServed) {
    options_.hosts = {"relays.lab.example"};
    Start();
    const std::string port = std::to_string(port_number_);
    struct Case {
        std::string head;  // the request's Host and Origin lines
        const char* status;
    };
    const Case cases[] = {
        // DNS rebinding: another site's name, its page's origin agreeing.
        {"Host: evil.example:" + port + "\r\nOrigin: http://evil.example:" + port + "\r\n",
         "HTTP/1.1 421"},
        {"Host: evil.example\r\n", "HTTP/1.1 421"},
        {"Host: 127.0.0.1.evil.example\r\n", "HTTP/1.1 421"},
        {"Host: localhost.evil.example:" + port + "\r\n", "HTTP/1.1 421"},
        {"Host: \r\n", "HTTP/1.1 421"},
        {"Host: localhost:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n",
         "HTTP/1.1 200"},
        {"Host: panel.localhost\r\n", "HTTP/1.1 200"},
        {"Host: 127.0.0.1:" + port + "\r\n", "HTTP/1.1 200"},
        {"Host: 127.1.2.3\r\n", "HTTP/1.1 200"},
        {"Host: [::1]:" + port + "\r\n", "HTTP/1.1 200"},
        {"Host: LocalHost.\r\n", "HTTP/1.1 200"},
        {"Host: Relays.Lab.Example:" + port + "\r\n", "HTTP/1.1 200"},
    };
    for (const Case& c : cases) {
        const std::size_t calls = port_.calls().size();
        const std::string answer = Exchange("POST /api/v1/all HTTP/1.1\r\n" + c.head +
                                            "Connection: close\r\nContent-Type: application/json"
                                            "\r\nContent-Length: 11\r\n\r\n{\"on\":true}");
        EXPECT_EQ(StatusLine(answer).substr(0, 12), c.status) << c.head << answer;
        if (StatusLine(answer).starts_with("HTTP/1.1 421")) {
            EXPECT_EQ(port_.calls().size(), calls) << "a refused request reached the board";
        }
    }
    EXPECT_NE(log_text_.str().find("http: refused POST /api/v1/all from 127.0.0.1 for the host "
                                   "name 'evil.example:" +
                                   port + "'"),
              std::string::npos)
        << log_text_.str();
    // HTTP/1.0 without a Host is nobody's page.
    const std::string old = Exchange("GET /api/v1/status HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(old).substr(9, 3), "200") << old;
}

TEST_F(HttpDoorOnLoopback, TwoLengthsAreRefusedAndTheConnectionClosed) {
    Start();
    // A proxy reading Content-Length passes the hidden request on as body.
    const std::string hidden =
        "PUT /relay/2/value HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Length: 1\r\n\r\n1";
    const std::string chunked = "0\r\n\r\n" + hidden;
    const std::string smuggler =
        "POST /api/v1/all HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(chunked.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked;
    const std::size_t calls = port_.calls().size();
    const int fd = Connect();
    ASSERT_EQ(send(fd, smuggler.data(), smuggler.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(smuggler.size()));
    // Read until the door closes: a kept connection would fail the bound.
    const std::string answer = ReadUntil(fd, [](const std::string&) { return false; });
    char byte = 0;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the connection was kept";
    close(fd);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 400 Bad Request") << answer;
    EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "the hidden request was answered";
    EXPECT_EQ(port_.calls().size(), calls) << "a smuggled request reached the board";
}

TEST_F(HttpDoorOnLoopback, APathThatIsNoUtf8IsAnsweredAndTheDoorGoesOn) {
    Start();
    // The error quotes the path, whose bytes are the client's.
    const std::string refused =
        Exchange("GET /%FF%FE HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusLine(refused), "HTTP/1.1 404 Not Found") << refused;
    EXPECT_EQ(StatusLine(Exchange(Request("GET", "/api/v1/status"))), "HTTP/1.1 200 OK");
}

// A Verify that counts its runs and can be held until the test lets it go.
struct HeldVerify {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int running = 0;
    std::atomic<int> runs = 0;

    tarnwickd::Credentials::Verify Function() {
        return [this](const std::string& password, const std::string& hash) {
            ++runs;
            std::unique_lock lock(mutex);
            ++running;
            changed.notify_all();
            // Bounded, so that a door that waits for it on its loop fails
            // the test instead of hanging it.
            changed.wait_for(lock, std::chrono::seconds(5), [this] { return !holding; });
            --running;
            return tarnwickd::CryptMatches(password, hash);
        };
    }
    bool Running() {
        const std::lock_guard lock(mutex);
        return running > 0;
    }
    void Release() {
        const std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
};

class HttpDoorLogins : public HttpDoorOnLoopback {
protected:
    HttpDoorLogins() {
        options_.users = {{"ops", kYescrypt}};
        options_.tokens = {{"ci", kToken}};
        tuning_.verify = verify_.Function();
    }
    HeldVerify verify_;
};

TEST_F(HttpDoorLogins, TheLoopServesOthersWhileAPasswordIsHashed) {
    verify_.holding = true;
    Start();
    const int login = Connect();
    const std::string request = Request("GET", "/api/v1/status", "", kRight);
    ASSERT_EQ(send(login, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(TurnUntil([&] { return verify_.Running(); }));
    // Served while the hash is held on the worker.
    const std::string other = Exchange(Request(
        "GET", "/api/v1/status", "", std::string("Authorization: Bearer ") + kToken + "\r\n"));
    EXPECT_EQ(StatusLine(other), "HTTP/1.1 200 OK") << other;
    EXPECT_TRUE(verify_.Running()) << "the other client was served only after the hash";
    verify_.Release();
    const std::string answer = ReadUntil(login, [](const std::string&) { return false; });
    close(login);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
    EXPECT_EQ(verify_.runs, 1);
}

TEST_F(HttpDoorLogins, AGuessWithABodyIsRefusedWithoutReadingIt) {
    Start();
    const std::string answer =
        Exchange(Request("POST", "/api/v1/all", "{\"on\":true}",
                         std::string(kWrong) + "Content-Type: application/json\r\n"));
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 401 Unauthorized") << answer;
    const std::string allowed =
        Exchange(Request("POST", "/api/v1/all", "{\"on\":true}",
                         std::string(kRight) + "Content-Type: application/json\r\n"));
    EXPECT_EQ(StatusLine(allowed), "HTTP/1.1 200 OK") << allowed;
    EXPECT_NE(allowed.find("\"byte\":255"), std::string::npos) << allowed;
}

TEST_F(HttpDoorLogins, FailedLoginsFromOneAddressAreThrottledWithoutHashing) {
    Start();
    // An unknown name and a wrong password each cost exactly one hash.
    EXPECT_EQ(StatusLine(Exchange(Request("GET", "/api/v1/status", "", kUnknown))),
              "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(verify_.runs, 1);
    EXPECT_EQ(StatusLine(Exchange(Request("GET", "/api/v1/status", "", kWrong))),
              "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(verify_.runs, 2);
    // A wrong token costs no hash, but is a failed login all the same.
    EXPECT_EQ(StatusLine(Exchange(Request("GET", "/api/v1/status", "",
                                          "Authorization: Bearer nope-nope-nope-nope\r\n"))),
              "HTTP/1.1 401 Unauthorized");
    for (int guess = 0; guess < 2; ++guess) {
        EXPECT_EQ(StatusLine(Exchange(Request("GET", "/api/v1/status", "", kWrong))),
                  "HTTP/1.1 401 Unauthorized");
    }
    ASSERT_EQ(verify_.runs, 4);
    for (const char* guess : {kWrong, kRight}) {
        const std::string throttled = Exchange(Request("GET", "/api/v1/status", "", guess));
        EXPECT_EQ(StatusLine(throttled), "HTTP/1.1 429 Too Many Requests") << throttled;
        EXPECT_NE(throttled.find("Retry-After: "), std::string::npos) << throttled;
    }
    EXPECT_EQ(verify_.runs, 4) << "a throttled guess was hashed";
    // Another address is not held up by this one's failures, and a token
    // costs nothing to check.
    EXPECT_EQ(StatusLine(Exchange(Request("GET", "/api/v1/status", "", kRight), "127.0.0.2")),
              "HTTP/1.1 200 OK");
    const std::string log = log_text_.str();
    const std::string throttled_line = "http: 127.0.0.1 failed to log in 5 times within 60 s";
    EXPECT_NE(log.find(throttled_line), std::string::npos) << log;
    EXPECT_EQ(log.find(throttled_line), log.rfind(throttled_line)) << log;
}

// labgrid's rest driver can send a token only in its URL, as the password.
TEST_F(HttpDoorOnLoopback, ATokenAsBasicPasswordSwitchesAndAWrongOneIsAFailedLogin) {
    options_.tokens = {{"ci", kToken}};
    Start();
    // "labgrid:" and the token, then "labgrid:" and a token one character short.
    const std::string right =
        "Authorization: Basic bGFiZ3JpZDowMTIzNDU2Nzg5YWJjZGVmMDEyMzQ1Njc4OWFiY2RlZg==\r\n";
    const std::string wrong =
        "Authorization: Basic bGFiZ3JpZDowMTIzNDU2Nzg5YWJjZGVmMDEyMzQ1Njc4OWFiY2Rl\r\n";
    const std::string type = "Content-Type: text/plain\r\n";
    const std::string answer = Exchange(Request("PUT", "/relay/2/value", "1", right + type));
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 204 No Content") << answer;
    EXPECT_EQ(entry_.RelayByte(), 0x02);
    EXPECT_NE(log_text_.str().find("\nhttp token ci from 127.0.0.1: on 2: latched 0x02\n"),
              std::string::npos)
        << log_text_.str();
    for (int guess = 0; guess < 5; ++guess) {
        const std::string refused = Exchange(Request("PUT", "/relay/2/value", "0", wrong + type));
        EXPECT_EQ(StatusLine(refused), "HTTP/1.1 401 Unauthorized") << refused;
        EXPECT_NE(refused.find("WWW-Authenticate: Basic"), std::string::npos) << refused;
    }
    const std::string throttled = Exchange(Request("PUT", "/relay/2/value", "0", wrong + type));
    EXPECT_EQ(StatusLine(throttled), "HTTP/1.1 429 Too Many Requests") << throttled;
    EXPECT_EQ(entry_.RelayByte(), 0x02) << "a refused request switched";
    // The right token costs no hash to check, so it is let in as a bearer is.
    EXPECT_EQ(StatusLine(Exchange(Request("PUT", "/relay/2/value", "0", right + type))),
              "HTTP/1.1 204 No Content");
    EXPECT_EQ(entry_.RelayByte(), 0x00);
    EXPECT_NE(log_text_.str().find("http: wrong credentials from 127.0.0.1 for PUT /relay/2/value"),
              std::string::npos)
        << log_text_.str();
    EXPECT_EQ(log_text_.str().find(kToken), std::string::npos) << "the token is in the log";
}

TEST_F(HttpDoorOnLoopback, ACrowdFromTwoAddressesLeavesRoomForOthers) {
    Start();
    // 256 slow clients, each one header line in and never ending it, half
    // from each address: as many as the door holds in all.
    std::vector<int> slow;
    for (int client = 0; client < 256; ++client) {
        slow.push_back(Connect(client % 2 ? "127.0.0.3" : "127.0.0.1"));
        const std::string start = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        send(slow.back(), start.data(), start.size(), MSG_NOSIGNAL);
        loop_.RunOnce(std::chrono::milliseconds(0));
    }
    ASSERT_TRUE(TurnUntil([&] {
        const std::string log = log_text_.str();
        return log.find("refused a connection from 127.0.0.1") != std::string::npos &&
               log.find("refused a connection from 127.0.0.3") != std::string::npos;
    })) << log_text_.str();
    EXPECT_EQ(Door().ConnectionCount(), 2 * tuning_.connections.most_per_client);
    const std::string answer = Exchange(Request("GET", "/api/v1/status"), "127.0.0.2");
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer;
    for (const int fd : slow) {
        close(fd);
    }
    EXPECT_NE(log_text_.str().find("http: refused a connection from 127.0.0.1: 32 connections of "
                                   "it are open"),
              std::string::npos)
        << log_text_.str();
    EXPECT_TRUE(TurnUntil([&] { return Door().ConnectionCount() == 0; }));
}

TEST_F(HttpDoorOnLoopback, ARequestOverItsTimeLimitIsClosedThoughItKeepsSending) {
    tuning_.request_limit = std::chrono::milliseconds(300);
    Start();
    const int slow = Connect();
    const std::string line = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    send(slow, line.data(), line.size(), MSG_NOSIGNAL);
    // A header line every 50 ms: never idle, never done.
    bool closed = false;
    for (int header = 0; header < 200 && !closed; ++header) {
        const std::string more = "X-" + std::to_string(header) + ": 1\r\n";
        closed = send(slow, more.data(), more.size(), MSG_NOSIGNAL) < 0;
        for (int turn = 0; turn < 5; ++turn) {
            loop_.RunOnce(std::chrono::milliseconds(10));
        }
        char buffer[256];
        closed = closed || recv(slow, buffer, sizeof buffer, 0) == 0;
    }
    close(slow);
    EXPECT_TRUE(closed);
    EXPECT_NE(log_text_.str().find("http: closed a connection from 127.0.0.1: its request took "
                                   "longer than 300 ms"),
              std::string::npos)
        << log_text_.str();
    // A kept connection's next request has its own limit, from its first byte.
    const int kept = Connect();
    const std::string request = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int round = 0; round < 2; ++round) {
        send(kept, request.data(), request.size(), MSG_NOSIGNAL);
        const std::string answer = ReadUntil(
            kept, [](const std::string& text) { return text.find("\"byte\"") != text.npos; });
        EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << round;
        // Idle between requests for longer than the limit.
        for (int turn = 0; turn < 40; ++turn) {
            loop_.RunOnce(std::chrono::milliseconds(10));
        }
    }
    close(kept);
}

TEST_F(HttpDoorOnLoopback, AnUnfinishedTlsHandshakeDoesNotSpinTheLoop) {
    options_.certificate_pem = kCertificate;
    options_.key_pem = kKey;
    tuning_.request_limit = std::chrono::milliseconds(1500);
    Start();
    const int fd = Connect();
    // The first 11 bytes of a ClientHello, and no more.
    const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    ASSERT_EQ(send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), 11);
    ASSERT_TRUE(TurnUntil([&] { return Door().ConnectionCount() == 1; }));
    loop_.RunOnce(std::chrono::milliseconds(20));  // the library has read them
    const std::uint64_t before = loop_.Wakeups();
    const auto stop = loop_.AddTimer([&] { loop_.Exit(); });
    loop_.ArmAt(stop, tarnwickd::EventLoop::Clock::now() + std::chrono::milliseconds(500));
    loop_.Run();
    loop_.Remove(stop);
    // A spinning loop wakes tens of thousands of times in that half second.
    EXPECT_LT(loop_.Wakeups() - before, 40u);
    // The handshake's time is bounded like a request's.
    ReadUntil(fd, [](const std::string&) { return false; });
    char byte = 0;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the connection is still open";
    close(fd);
    EXPECT_NE(log_text_.str().find("its request took longer than 1500 ms"), std::string::npos)
        << log_text_.str();
}

}  // namespace
