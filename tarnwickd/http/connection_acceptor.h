#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "tarnwickd/event_loop.h"
#include "tarnwickd/service_log.h"

namespace tarnwickd {

// Takes the HTTP door's connections from its listening socket, as a source
// of the loop, instead of leaving that to libmicrohttpd: so that the
// connections of each client address and in all are counted, a client over
// its share is refused and logged, and a listener that cannot take one for
// want of descriptors is paused for a while rather than spinning the loop
// or, as the library's own listener did, going deaf for good.
class ConnectionAcceptor {
public:
    struct Limits {
        std::size_t most = 256;
        std::size_t most_per_client = 32;
    };
    // A descriptor left unaccepted for want of resources waits this long.
    static constexpr std::chrono::seconds kPause{1};
    // Connections taken in one turn, so that a crowd cannot hold up the loop.
    static constexpr int kAcceptsPerTurn = 64;

    // A connection taken: its descriptor (the taker's from now on), its
    // address and the address as text, the client that Closed is told.
    using Take = std::function<void(int fd, const sockaddr_storage& address, socklen_t length,
                                    const std::string& client)>;

    // Owns `listening_fd` (non-blocking, listening) and closes it.
    ConnectionAcceptor(EventLoop& loop, ServiceLog& log, int listening_fd, Limits limits,
                       Take take);
    ~ConnectionAcceptor();
    ConnectionAcceptor(const ConnectionAcceptor&) = delete;
    ConnectionAcceptor& operator=(const ConnectionAcceptor&) = delete;

    // A connection that Take was given has ended: its place is free.
    void Closed(const std::string& client);

    std::size_t Open() const { return open_; }

private:
    void Accept();

    EventLoop& loop_;
    ServiceLog& log_;
    int fd_;
    Limits limits_;
    Take take_;
    EventLoop::SourceId source_ = 0;
    EventLoop::SourceId resume_ = 0;
    std::size_t open_ = 0;
    std::map<std::string, std::size_t> per_client_;
};

// The address of `address` as text: 192.0.2.7, 2001:db8::7; "?" for
// another family.
std::string AddressText(const sockaddr* address);

}  // namespace tarnwickd
