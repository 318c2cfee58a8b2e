/*
 * Keeps one record for each open descriptor, with a timer that runs while a request is arriving
 * and rests while it is answered. Add starts it, RequestTaken and BetweenRequests stop it, and the
 * next request's first byte or RequestBegun, whichever comes first, starts it anew. The records
 * live in a list, so the references held by the callbacks and the iterators in the map stay good
 * until Remove.
 */
#include "tarnwickd/http/http_connections.h"

#include <poll.h>
#include <sys/socket.h>

#include <utility>

namespace tarnwickd {

HttpConnections::HttpConnections(EventLoop& loop, ServiceLog& log, std::chrono::milliseconds limit)
    : loop_(loop), log_(log), limit_(limit) {}

HttpConnections::~HttpConnections() {
    // Ends because each record in the list has its entry in by_fd_, so that Remove erases one at
    // every turn.
    while (!connections_.empty()) {
        Remove(connections_.front());
    }
}

HttpConnections::Connection& HttpConnections::Add(int fd, std::string client) {
    if (const auto stale = by_fd_.find(fd); stale != by_fd_.end()) {
        Remove(*stale->second);  // its number was taken again: the old one is gone
    }
    connections_.push_back({.fd = fd, .client = std::move(client), .owner = this});
    Connection& connection = connections_.back();
    by_fd_[fd] = std::prev(connections_.end());
    connection.deadline = loop_.AddTimer([this, &connection] { Expired(connection); });
    Arm(connection);
    return connection;
}

HttpConnections::Connection* HttpConnections::Find(int fd) {
    const auto found = by_fd_.find(fd);
    return found == by_fd_.end() ? nullptr : &*found->second;
}

void HttpConnections::Remove(Connection& connection) {
    loop_.Remove(connection.deadline);
    loop_.Remove(connection.first_byte);
    const auto found = by_fd_.find(connection.fd);
    if (found != by_fd_.end() && &*found->second == &connection) {
        // Destroys the record that `connection` refers to: nothing may use it after this line.
        connections_.erase(found->second);
        by_fd_.erase(found);
    }
}

void HttpConnections::RequestBegun(Connection& connection) {
    if (connection.first_byte != 0) {
        // Came from what the library had read already, before a byte was seen.
        loop_.Remove(std::exchange(connection.first_byte, 0));
        Arm(connection);
    }
}

void HttpConnections::RequestTaken(Connection& connection) {
    loop_.Disarm(connection.deadline);
}

void HttpConnections::BetweenRequests(Connection& connection) {
    loop_.Disarm(connection.deadline);
    // A second watch would overwrite the id of the first, which could then no longer be removed.
    if (connection.first_byte != 0) {
        return;
    }
    connection.first_byte = loop_.AddFd(connection.fd, POLLIN, [this, &connection](short) {
        loop_.Remove(std::exchange(connection.first_byte, 0));
        Arm(connection);
    });
}

void HttpConnections::Arm(Connection& connection) {
    loop_.ArmAt(connection.deadline, EventLoop::Clock::now() + limit_);
}

void HttpConnections::Expired(Connection& connection) {
    // Whole seconds are shown as such: 10000 ms becomes "10 s", 1500 ms stays "1500 ms".
    const std::string limit = limit_.count() % 1000 == 0
                                  ? std::to_string(limit_.count() / 1000) + " s"
                                  : std::to_string(limit_.count()) + " ms";
    log_.Limited(Priority::kWarning, "http: requests over the time limit",
                 "http: closed a connection from " + connection.client +
                     ": its request took longer than " + limit);
    // Not closed: the descriptor is the library's, which finds the end.
    shutdown(connection.fd, SHUT_RDWR);
}

}  // namespace tarnwickd
