/*
 * Takes connections off the listening socket in the loop's turns and passes each one within the
 * limits to the take_ callback. open_ counts them in all and per_client_ by address text; the two
 * go up together in Accept and down together in Closed. The taker must therefore have Closed
 * called once for each connection, with the same client text, or its place stays occupied.
 */
#include "tarnwickd/http/connection_acceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarnwickd {

std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

ConnectionAcceptor::ConnectionAcceptor(EventLoop& loop, ServiceLog& log, int listening_fd,
                                       Limits limits, Take take)
    : loop_(loop), log_(log), fd_(listening_fd), limits_(limits), take_(std::move(take)) {
    source_ = loop_.AddFd(fd_, POLLIN, [this](short) { Accept(); });
    // Set up here but armed in Accept when the listener pauses; it turns POLLIN back on.
    resume_ = loop_.AddTimer([this] { loop_.SetFdEvents(source_, POLLIN); });
}

ConnectionAcceptor::~ConnectionAcceptor() {
    loop_.Remove(source_);
    loop_.Remove(resume_);
    close(fd_);
}

void ConnectionAcceptor::Closed(const std::string& client) {
    const auto found = per_client_.find(client);
    if (found == per_client_.end()) {
        return;
    }
    --open_;
    // An entry goes with its last connection, so the map does not grow with each address seen.
    if (--found->second == 0) {
        per_client_.erase(found);
    }
}

void ConnectionAcceptor::Accept() {
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(fd_, reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These concern one connection or one interrupted call, so the next is tried; the
            // attempt still uses up one of the turn's 64.
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // EMFILE, ENFILE, ENOBUFS, ENOMEM: the client stays in the
                // backlog, which stays readable; it is taken once there is room.
                log_.Limited(Priority::kError, "http: cannot take connections",
                             std::string("http: cannot take connections: ") + std::strerror(errno) +
                                 "; trying again in " + std::to_string(kPause.count()) + " s");
                loop_.SetFdEvents(source_, 0);
                loop_.ArmAt(resume_, EventLoop::Clock::now() + kPause);
            }
            return;
        }
        const std::string client = AddressText(reinterpret_cast<const sockaddr*>(&address));
        std::size_t& of_client = per_client_[client];
        // With the default limits, eight clients of 32 connections each fill all 256 places, and a
        // ninth is refused even with none open.
        if (open_ >= limits_.most || of_client >= limits_.most_per_client) {
            const bool crowded = open_ >= limits_.most;
            // The lookup above made an entry of zero for a new address; a refused one must not
            // leave it behind.
            if (of_client == 0) {
                per_client_.erase(client);
            }
            close(fd);
            const std::string why =
                crowded ? std::to_string(limits_.most) + " connections are open"
                        : std::to_string(limits_.most_per_client) + " connections of it are open";
            log_.Limited(Priority::kWarning,
                         crowded ? "http: refused connections" : "http: refused " + client,
                         "http: refused a connection from " + client + ": " + why);
            continue;
        }
        // Counted before the callback, so that a Closed called from within it finds the place to
        // free.
        ++of_client;
        ++open_;
        take_(fd, address, length, client);
    }
}

}  // namespace tarnwickd
