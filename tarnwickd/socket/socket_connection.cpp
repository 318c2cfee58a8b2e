/*
 * Buffers one client's bytes in both directions: Read appends what has arrived and TakeLine cuts
 * request lines off it, while Send queues output and Flush passes on what the kernel takes. The
 * two directions end separately. A client that has only shut down its sending side can still be
 * answered, and PeerClosed drops the output but leaves the lines received.
 */
#include "tarnwickd/socket/socket_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "protocol/service_protocol.h"

namespace tarnwickd {

namespace {

constexpr std::size_t kReadChunk = 4096;

}  // namespace

SocketConnection::SocketConnection(int fd) : fd_(fd) {}

SocketConnection::~SocketConnection() {
    close(fd_);
}

void SocketConnection::Read() {
    if (input_ended_ || HasLine()) {
        return;
    }
    char chunk[kReadChunk];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
        input_.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0) {
        input_ended_ = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // A real failure ends both directions, unlike the plain end of input above.
        input_ended_ = true;
        PeerClosed();
    }
}

bool SocketConnection::HasLine() const {
    // These cases mirror the branches of TakeLine, so that a true here means TakeLine returns a
    // line; change them together.
    return input_.find('\n') != std::string::npos ||
           input_.size() >= protocol::kLongestRequestLine || (input_ended_ && !input_.empty());
}

std::optional<SocketConnection::Line> SocketConnection::TakeLine() {
    const std::size_t end = input_.find('\n');
    // The limit counts the "\n".
    if (end != std::string::npos && end < protocol::kLongestRequestLine) {
        Line line{input_.substr(0, end)};
        input_.erase(0, end + 1);
        return line;
    }
    if (end != std::string::npos || input_.size() >= protocol::kLongestRequestLine) {
        // Drops any later lines as well. With the input ended Read adds nothing more, so too_long
        // is reported once.
        input_.clear();
        input_ended_ = true;
        return Line{"", true};
    }
    if (input_ended_ && !input_.empty()) {
        return Line{std::exchange(input_, {})};
    }
    return std::nullopt;
}

void SocketConnection::Send(std::string_view text) {
    if (output_gone_) {
        return;
    }
    output_.append(text);
    Flush();
}

void SocketConnection::Flush() {
    std::size_t done = 0;
    while (!output_gone_ && done < output_.size()) {
        // MSG_NOSIGNAL: a client that has gone is a failed send, not SIGPIPE.
        const ssize_t sent =
            send(fd_, output_.data() + done, output_.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The rest stays queued for a later Flush.
            break;
        } else if (errno != EINTR) {
            PeerClosed();
        }
    }
    if (!output_gone_) {
        output_.erase(0, done);
    }
}

void SocketConnection::PeerClosed() {
    output_gone_ = true;
    output_.clear();
}

}  // namespace tarnwickd
