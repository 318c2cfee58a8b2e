#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <string>

#include "tarnwickd/event_loop.h"
#include "tarnwickd/service_log.h"

namespace tarnwickd {

// The HTTP door's connections from the moment they are taken until the
// library lets them go, and the time each may take to send its request.
// libmicrohttpd's own timeout is one of idleness, which a client that
// dribbles a header line every few seconds never reaches: here a request,
// from its first byte (for the first, the connection's start, the TLS
// handshake included) to its last, gets `limit` in all, and a connection
// that is over it is shut down, which the library sees as the client going.
class HttpConnections {
public:
    struct Connection {
        int fd = -1;
        std::string client;  // its address, as the log names it
        HttpConnections* owner = nullptr;
        EventLoop::SourceId deadline = 0;
        EventLoop::SourceId first_byte = 0;  // between requests: the next one's start
    };

    HttpConnections(EventLoop& loop, ServiceLog& log, std::chrono::milliseconds limit);
    ~HttpConnections();
    HttpConnections(const HttpConnections&) = delete;
    HttpConnections& operator=(const HttpConnections&) = delete;

    // A connection just taken; its first request's time runs from now.
    Connection& Add(int fd, std::string client);
    Connection* Find(int fd);
    // Its sources go; the descriptor is the library's to close.
    void Remove(Connection& connection);

    // The request's headers are in: its time runs, if it did not already.
    void RequestBegun(Connection& connection);
    // The whole request is in: no limit until the next one begins.
    void RequestTaken(Connection& connection);
    // Its answer went out and the connection stays: the next request's time
    // runs from its first byte.
    void BetweenRequests(Connection& connection);

    std::size_t Count() const { return connections_.size(); }

    // A TLS read that found the socket empty, and whether one did since the
    // last look: GnuTLS reads for the library, which does not learn of it
    // while a handshake waits, and then asks to be run again at once.
    void NoteEmptyRead() { empty_read_ = true; }
    bool EmptyReadSeen() const { return empty_read_; }
    void ForgetEmptyRead() { empty_read_ = false; }

private:
    void Arm(Connection& connection);
    void Expired(Connection& connection);

    EventLoop& loop_;
    ServiceLog& log_;
    std::chrono::milliseconds limit_;
    std::list<Connection> connections_;
    std::map<int, std::list<Connection>::iterator> by_fd_;
    bool empty_read_ = false;
};

}  // namespace tarnwickd
