/*
 * Holds one stream connection to a Unix socket and exchanges newline-ended text over it. The
 * constructor either connects or throws, so a finished object has an open descriptor, and buffer_
 * is kept from one Receive to the next.
 */
#include "bench/line_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "bench/socket_reading.h"
#include "bench/steady_now.h"

namespace bench {

namespace {

constexpr std::chrono::milliseconds kConnectRetry{20};

}  // namespace

LineSocket::LineSocket(const std::string& path, std::chrono::seconds timeout) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The closing zero byte must fit too, so a path as long as the array is refused: with Linux's
    // 108 bytes, 107 characters is the longest.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return;
        }
        // close may overwrite errno, so it is kept for the message. The descriptor is closed by
        // hand because a throwing constructor runs no destructor.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("cannot connect to " + path + ": " + std::strerror(error));
        }
        // Polling a file name has no event to wait on: the service is still starting.
        std::this_thread::sleep_for(kConnectRetry);
    }
}

LineSocket::~LineSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void LineSocket::Send(const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        // send may take only part of the line, so the loop goes on from there. MSG_NOSIGNAL turns
        // a closed peer into an error to throw, where SIGPIPE would by default end the process.
        const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        sent += static_cast<std::size_t>(n);
    }
}

LineSocket::Line LineSocket::Receive(std::chrono::milliseconds timeout) {
    std::string text = ReadThrough(fd_, buffer_, "\n", timeout);
    text.pop_back();
    return {std::move(text), SteadyNowNs()};
}

}  // namespace bench
