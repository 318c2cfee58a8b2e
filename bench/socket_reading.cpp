#include "bench/socket_reading.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

namespace bench {

std::string ReadThrough(int fd, std::string& buffer, const std::string& marker,
                        std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const std::size_t at = buffer.find(marker); at != std::string::npos) {
            std::string text = buffer.substr(0, at + marker.size());
            buffer.erase(0, at + marker.size());
            return text;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
            throw std::runtime_error("nothing more from the server in time; so far: " + buffer);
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

}  // namespace bench
