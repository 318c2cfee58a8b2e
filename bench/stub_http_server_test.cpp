#include "bench/stub_http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/loopback_port.h"

namespace bench {
namespace {

constexpr int kReadTimeoutMs = 5000;
const std::string kAnswer = "HTTP/1.1 204 No Content\r\n\r\n";

// A connection that sends its pieces one write at a time, then ends its
// side and takes everything the server sent until it closed.
std::string Exchange(int port, const std::vector<std::string>& pieces) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const std::string& piece : pieces) {
        EXPECT_EQ(::write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    ::shutdown(fd, SHUT_WR);
    std::string received;
    pollfd readable{fd, POLLIN, 0};
    char bytes[4096];
    for (ssize_t got = 1; got > 0 && ::poll(&readable, 1, kReadTimeoutMs) == 1;) {
        got = ::read(fd, bytes, sizeof bytes);
        received.append(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    ::close(fd);
    return received;
}

std::string Answers(int count) {
    std::string answers;
    for (int i = 0; i < count; ++i) {
        answers += kAnswer;
    }
    return answers;
}

// An answer too early (on the head, before the body is in) or one too many
// (a body taken for a request) would skew every floor measured on it.
TEST(StubHttpServer, AnswersEachWholeRequestOnce) {
    const std::string head = "PUT /relay/1/value HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\n";
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        int answers;
    } cases[] = {
        {"one request in one write", {head + "1\r\n\r"}, 1},
        {"a body that ends with a blank line's bytes", {head + "\r\n\r\n"}, 1},
        {"the head, then its body byte by byte", {head, "1", "\r", "\n", "\r"}, 1},
        {"two requests in one write", {head + "0000" + head + "1111"}, 2},
        {"a request without a body, then one with",
         {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", head + "1111"},
         2},
        {"a body cut short by the client's end", {head + "11"}, 0},
        {"a length that is no number: no body", {"PUT / HTTP/1.1\r\nContent-Length: x\r\n\r\n"}, 1},
    };
    const StubHttpServer stub(std::chrono::nanoseconds::zero());
    for (const auto& c : cases) {
        EXPECT_EQ(Exchange(stub.Port(), c.pieces), Answers(c.answers)) << c.name;
    }
}

TEST(StubHttpServer, AWaitingStubStillAnswersEveryRequest) {
    const std::string request = "PUT / HTTP/1.1\r\nContent-Length: 1\r\n\r\n1";
    const StubHttpServer stub(std::chrono::milliseconds(1));
    EXPECT_EQ(Exchange(stub.Port(), {request, request}), Answers(2));
}

}  // namespace
}  // namespace bench
