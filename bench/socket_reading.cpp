/*
 * Cuts delimited or counted pieces out of a byte stream that arrives in arbitrary chunks.
 * ReadThrough and ReadCount each supply a rule for how many leading bytes form the piece, and
 * ReadUntil does the receiving, the deadline and the errors for both. Bytes received beyond a
 * piece stay in the caller's buffer, so successive reads of one socket must pass the same buffer.
 */
#include "bench/socket_reading.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

namespace bench {

namespace {

// Reads into `buffer` until `wanted` names how much of it to take, and takes that.
std::string ReadUntil(int fd, std::string& buffer, std::chrono::milliseconds timeout,
                      const std::function<std::size_t(const std::string&)>& wanted) {
    // One deadline spans all the receives, so a peer that trickles bytes does not restart the
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before any wait: a piece already left in the buffer by an earlier call returns
        // without touching the socket.
        if (const std::size_t size = wanted(buffer); size != std::string::npos) {
            std::string text = buffer.substr(0, size);
            buffer.erase(0, size);
            return text;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            throw ReadTimedOut("nothing more from the server in time; so far: " + buffer);
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            throw std::runtime_error("the server closed the connection; so far: " + buffer);
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string ReadThrough(int fd, std::string& buffer, const std::string& marker,
                        std::chrono::milliseconds timeout) {
    return ReadUntil(fd, buffer, timeout, [&](const std::string& text) {
        // Searching the whole buffer finds a marker split across two receives; a 4-byte marker at
        // 20 gives a size of 24.
        const std::size_t at = text.find(marker);
        return at == std::string::npos ? at : at + marker.size();
    });
}

std::string ReadCount(int fd, std::string& buffer, std::size_t count,
                      std::chrono::milliseconds timeout) {
    return ReadUntil(fd, buffer, timeout, [&](const std::string& text) {
        return text.size() >= count ? count : std::string::npos;
    });
}

}  // namespace bench
