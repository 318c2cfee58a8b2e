#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "relayops/board_profile.h"
#include "tarnwickd/command_entry.h"
#include "tarnwickd/door.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/http/credentials.h"
#include "tarnwickd/http/event_streams.h"
#include "tarnwickd/http/http_options.h"
#include "tarnwickd/http/listen_address.h"
#include "tarnwickd/http/router.h"
#include "tarnwickd/service_log.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace tarnwickd {

// The board's HTTP door: libmicrohttpd in external polling mode, its one
// epoll descriptor and its timeout a source of the loop, so that no
// connection has a thread of its own and every command goes through the
// one command entry on the loop's thread. Event streams sleep (are
// suspended) while they have nothing to send.
class HttpDoor : public Door {
public:
    // Bounds that keep a slow or flooding client from starving the others.
    static constexpr unsigned kMostConnections = 256;
    static constexpr unsigned kMostConnectionsPerClient = 128;
    static constexpr std::size_t kMostEventStreams = 128;
    static constexpr std::size_t kConnectionMemory = 32 * 1024;  // request line and headers
    static constexpr std::chrono::seconds kIdleLimit{30};

    // `options.listen` must be set. Everything passed in must outlive the
    // door; `profile` is read at each request, so that a reload that changes
    // it in place is seen. Takes nothing before Start.
    HttpDoor(EventLoop& loop, CommandEntry& entry, const relayops::BoardProfile& profile,
             const HttpOptions& options, ServiceLog& log);
    ~HttpDoor() override;
    HttpDoor(const HttpDoor&) = delete;
    HttpDoor& operator=(const HttpDoor&) = delete;

    std::optional<DoorError> Check() const override;
    std::optional<DoorError> Start() override;
    void StopTaking() override;
    void Flush() override;
    bool Flushed() const override;
    std::optional<std::string> Reload(const ServiceOptions& fresh) override;
    std::string Status() const override;

    std::size_t EventStreamCount() const { return streams_.Count(); }

private:
    struct Request;
    friend struct HttpDoorCallbacks;

    void Run();
    void Prepare();
    void StopDaemon();
    bool Tls() const { return !certificate_pem_.empty(); }
    bool Handle(MHD_Connection* connection, Request& request, const char* method, const char* url);
    bool Queue(MHD_Connection* connection, const HttpResponse& response) const;
    bool QueueStream(MHD_Connection* connection, const Origin& origin);
    std::optional<HttpResponse> Unauthorised(MHD_Connection* connection, Request& request,
                                             const char* method, const char* url);

    EventLoop& loop_;
    CommandEntry& entry_;
    const relayops::BoardProfile& profile_;
    ServiceLog& log_;
    ListenAddress listen_;
    std::string certificate_pem_;  // both empty: plain HTTP
    std::string key_pem_;
    Credentials credentials_;
    EventStreams streams_;
    MHD_Daemon* daemon_ = nullptr;
    EventLoop::SourceId fd_source_ = 0;
    EventLoop::SourceId timer_ = 0;
    EventLoop::SourceId prepare_ = 0;
    EventLoop::SourceId woken_ = 0;  // a run for the streams woken since the last
};

}  // namespace tarnwickd
