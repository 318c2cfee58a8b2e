#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "relayops/board_profile.h"
#include "relayops/command_executor.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/http/credentials.h"
#include "tarnwickd/http/event_streams.h"
#include "tarnwickd/http/listen_address.h"
#include "tarnwickd/http/router.h"
#include "tarnwickd/log_limiter.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace tarnwickd {

struct HttpDoorSettings {
    ListenAddress listen;
    std::string certificate_pem;  // both empty: plain HTTP
    std::string key_pem;
    relayops::RelayNames names;
    relayops::PulseDurations pulse_durations = relayops::DefaultPulseDurations();
    // Whether the port can be used now; none: always.
    std::function<bool()> port_usable;
    // Bounds that keep a slow or flooding client from starving the others.
    unsigned most_connections = 256;
    unsigned most_connections_per_client = 128;
    std::size_t most_event_streams = 128;
    std::size_t connection_memory = 32 * 1024;  // the request line and headers fit in it
    std::chrono::seconds idle_limit{30};
};

// The board's HTTP door: libmicrohttpd in external polling mode, its one
// epoll descriptor and its timeout a source of the loop, so that no
// connection has a thread of its own and every command goes through the
// one executor on the loop's thread. Event streams sleep (are suspended)
// while they have nothing to send.
class HttpDoor {
public:
    // Everything passed in must outlive the door. Listens from Start on.
    HttpDoor(EventLoop& loop, relayops::CommandExecutor& executor, Credentials credentials,
             HttpDoorSettings settings, std::ostream& log, LogLimiter& repeated);
    ~HttpDoor();
    HttpDoor(const HttpDoor&) = delete;
    HttpDoor& operator=(const HttpDoor&) = delete;

    // Binds the address and joins the loop; what went wrong otherwise.
    std::optional<std::string> Start();

    std::size_t EventStreamCount() const { return streams_.Count(); }

private:
    struct Request;
    friend struct HttpDoorCallbacks;

    void Run();
    void Prepare();
    bool Handle(MHD_Connection* connection, Request& request, const char* method, const char* url);
    bool Queue(MHD_Connection* connection, const HttpResponse& response) const;
    bool QueueStream(MHD_Connection* connection);
    std::optional<HttpResponse> Unauthorised(MHD_Connection* connection, const char* method,
                                             const char* url);

    EventLoop& loop_;
    relayops::CommandExecutor& executor_;
    Credentials credentials_;
    HttpDoorSettings settings_;
    std::ostream& log_;
    LogLimiter& repeated_;
    EventStreams streams_;
    MHD_Daemon* daemon_ = nullptr;
    EventLoop::SourceId fd_source_ = 0;
    EventLoop::SourceId timer_ = 0;
    EventLoop::SourceId prepare_ = 0;
    bool resumed_ = false;  // a stream was woken since the last run
};

}  // namespace tarnwickd
