/*
 * Holds one blocking TCP connection to a loopback server. The constructor optionally binds a
 * source address, connects and turns on TCP_NODELAY; after that, requests go out whole and text
 * comes back stamped with the steady-clock time read once it had all arrived. Both kinds of read
 * work through the same buffer_.
 */
#include "bench/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "bench/loopback_port.h"
#include "bench/socket_reading.h"
#include "bench/steady_now.h"

namespace bench {

namespace {

// Binds `fd` to `source` (any port), or leaves the choice to connect for an
// empty one.
bool BoundTo(int fd, const std::string& source) {
    if (source.empty()) {
        return true;
    }
    // The zeroed port lets the kernel pick a free one.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    return ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1 &&
           ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0;
}

}  // namespace

TcpClient::TcpClient(int port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (fd_ < 0 || !BoundTo(fd_, source) ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, so it is saved first. The destructor does not run when a
        // constructor throws, hence the close here.
        const int error = errno;
        if (fd_ >= 0) {
            ::close(fd_);
        }
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(error));
    }
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

TcpClient::~TcpClient() {
    ::close(fd_);
}

void TcpClient::Send(const std::string& bytes) {
    std::size_t sent = 0;
    // send may take only part: if 40 of 100 bytes go, the next call offers the other 60.
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE.
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

TcpClient::Text TcpClient::ReadThrough(const std::string& marker,
                                       std::chrono::milliseconds timeout) {
    std::string text = bench::ReadThrough(fd_, buffer_, marker, timeout);
    return {std::move(text), SteadyNowNs()};
}

TcpClient::Text TcpClient::ReadCount(std::size_t count, std::chrono::milliseconds timeout) {
    std::string text = bench::ReadCount(fd_, buffer_, count, timeout);
    return {std::move(text), SteadyNowNs()};
}

}  // namespace bench
