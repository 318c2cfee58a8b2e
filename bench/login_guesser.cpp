#include "bench/login_guesser.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "bench/loopback_port.h"

namespace bench {

namespace {

// A guess unanswered this long is given up, so that its descriptor does not pile up.
constexpr std::chrono::seconds kGiveUp{5};
// "bench:wrong" in base64: a user the file holds, a password it does not.
const char* const kWrongLogin = "YmVuY2g6d3Jvbmc=";

struct Guess {
    int fd;
    std::chrono::steady_clock::time_point sent;
};

// A connection that has sent one guess, or -1 when it could not be made.
int SendGuess(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request =
        "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAuthorization: Basic " + kWrongLogin + "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

// Whether `fd` has its answer (or was closed): then it is done with.
bool HasAnswer(int fd) {
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    return got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

}  // namespace

LoginGuesser::LoginGuesser(int port, int per_second)
    : thread_([this, port, per_second] {
          Run(port, std::chrono::nanoseconds(std::chrono::seconds(1)) / per_second);
      }) {}

LoginGuesser::~LoginGuesser() {
    stop_ = true;
    thread_.join();
}

void LoginGuesser::Run(int port, std::chrono::nanoseconds interval) {
    std::deque<Guess> open;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        if (const int fd = SendGuess(port); fd >= 0) {
            open.push_back({fd, std::chrono::steady_clock::now()});
            ++sent_;
        }
        next += interval;
        std::this_thread::sleep_until(next);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = open.begin(); it != open.end();) {
            const bool answered = HasAnswer(it->fd);
            if (answered || now - it->sent > kGiveUp) {
                answered_ += answered ? 1 : 0;
                ::close(it->fd);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Guess& guess : open) {
        ::close(guess.fd);
    }
}

}  // namespace bench
