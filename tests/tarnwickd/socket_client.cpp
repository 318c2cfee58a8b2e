/*
 * A client of a Unix stream socket whose waits for input have a deadline. Fill moves bytes from
 * the socket into buffered_, and ReadLine cuts lines off its front. The descriptor is blocking, so
 * Readable has to report input before each Fill. Once Fill has set ended_ it stays set, and no
 * later wait polls again.
 */
#include "socket_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mqtttest {

SocketClient::SocketClient(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("cannot make a socket for " + path);
    }
    // The + 1 copies the closing zero, for which the size check left room: with the 108 bytes of
    // sun_path on Linux, the longest path is 107.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Taken before close, which may change errno.
        const std::string why = std::strerror(errno);
        // The destructor doesn't run for an object whose constructor throws.
        close(fd_);
        throw std::runtime_error("cannot connect to " + path + ": " + why);
    }
}

SocketClient::~SocketClient() {
    Close();
}

void SocketClient::ShutdownSending() {
    shutdown(fd_, SHUT_WR);
}

void SocketClient::Close() {
    if (fd_ >= 0) {
        close(fd_);
        // Makes a second Close, such as the destructor's, do nothing.
        fd_ = -1;
    }
}

bool SocketClient::Send(std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. One send may
        // take only part of the text, hence the loop.
        const ssize_t sent = send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool SocketClient::Readable(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Worked out again on each turn, so a signal doesn't lengthen the wait. Rounding up keeps
        // 0.4 ms from becoming a poll of 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{fd_, POLLIN, 0};
        // A negative timeout would make poll wait forever, so a deadline in the past becomes 0.
        const int ready = poll(&watched, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

bool SocketClient::Fill() {
    char chunk[65536];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) {
        ended_ = true;
        return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> SocketClient::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is searched first, so whole lines that came before the close are still handed
        // out after it.
        const std::size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (ended_ || !Readable(deadline) || !Fill()) {
            return std::nullopt;
        }
    }
}

bool SocketClient::WaitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    buffered_.clear();
    while (!ended_) {
        if (!Readable(deadline)) {
            return false;
        }
        // The result isn't needed, as ended_ ends the loop.
        Fill();
        buffered_.clear();
    }
    return true;
}

bool SocketClient::HasInput() {
    // A deadline of now makes this a look without waiting; a close also counts as readable.
    return !buffered_.empty() || ended_ || Readable(std::chrono::steady_clock::now());
}

}  // namespace mqtttest
