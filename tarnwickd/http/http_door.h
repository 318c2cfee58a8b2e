#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "relayops/board_profile.h"
#include "tarnwickd/callback_guard.h"
#include "tarnwickd/command_entry.h"
#include "tarnwickd/door.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/history.h"
#include "tarnwickd/http/connection_acceptor.h"
#include "tarnwickd/http/credentials.h"
#include "tarnwickd/http/event_streams.h"
#include "tarnwickd/http/host_check.h"
#include "tarnwickd/http/http_connections.h"
#include "tarnwickd/http/http_options.h"
#include "tarnwickd/http/listen_address.h"
#include "tarnwickd/http/login_throttle.h"
#include "tarnwickd/http/router.h"
#include "tarnwickd/http/worker_thread.h"
#include "tarnwickd/service_log.h"
#include "tarnwickd/service_report.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace tarnwickd {

// The bounds of an HTTP door, and how it checks a password: fixed but in tests.
struct HttpDoorTuning {
    ConnectionAcceptor::Limits connections;
    // From a request's first byte to its last, TLS handshake included.
    std::chrono::milliseconds request_limit{10'000};
    Credentials::Verify verify = CryptMatches;
};

// The board's HTTP door: libmicrohttpd in external polling mode, its one
// epoll descriptor and its timeout a source of the loop, so that no
// connection has a thread of its own and every command goes through the
// one command entry on the loop's thread. The door takes its connections
// itself and hands them to the library. Event streams sleep (are
// suspended) while they have nothing to send, and so does a request while
// its password is hashed on the worker thread.
class HttpDoor : public Door {
public:
    // Bounds that keep a slow or flooding client from starving the others.
    static constexpr std::size_t kMostEventStreams = 128;
    static constexpr std::size_t kConnectionMemory = 32 * 1024;  // request line and headers
    static constexpr std::chrono::seconds kIdleLimit{30};
    // Passwords waiting for the worker thread at once, from every client.
    static constexpr std::size_t kMostWaitingLogins = 16;
    // How long the loop leaves the library alone when it asks to run again
    // at once although a TLS read found nothing (a handshake waiting for
    // the client): rather than spinning until the client sends more.
    static constexpr std::chrono::milliseconds kEmptyReadPause{50};

    using Tuning = HttpDoorTuning;

    // `options.listen` must be set. Everything passed in must outlive the
    // door; `profile` is read at each request, so that a reload that changes
    // it in place is seen. The door serves `history` and `report` to every
    // role. Takes nothing before Start.
    HttpDoor(EventLoop& loop, CommandEntry& entry, const relayops::BoardProfile& profile,
             const HttpOptions& options, ServiceLog& log, const History& history,
             const ServiceReport& report, Tuning tuning = {});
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
    DoorHealth Health() const override;

    std::size_t EventStreamCount() const { return streams_.Count(); }
    std::size_t ConnectionCount() const { return connections_.Count(); }

private:
    struct Request;
    friend struct HttpDoorCallbacks;

    void Run();
    void Prepare();
    void StopDaemon();
    bool Tls() const { return !certificate_pem_.empty(); }
    bool Handle(MHD_Connection* connection, Request& request, const char* method, const char* url);
    bool Queue(MHD_Connection* connection, const HttpResponse& response) const;
    bool QueueAnswer(MHD_Connection* connection, const RoutedCommand& routed, const Origin& origin,
                     const Submission& submission);
    // The request's command no longer waits, and its hang-up is not watched.
    void Forget(Request& request);
    void Wake(MHD_Connection* connection);
    bool QueueStream(MHD_Connection* connection, const Origin& origin);
    // The checks of a request's headers before its body is read: whether
    // it may go on, is refused (the request's refusal says how), or waits
    // asleep for its password's hash.
    enum class Admission { kGoOn, kRefused, kWaiting };
    Admission Admit(MHD_Connection* connection, Request& request, const char* method,
                    const char* url);
    Admission AdmitCredentials(MHD_Connection* connection, Request& request,
                               const std::string& client, const std::string& line);
    Admission CheckPassword(MHD_Connection* connection, Request& request, const std::string& client,
                            const std::string& line, PasswordCheck check);
    void LogWrongCredentials(const std::string& client, const std::string& line);
    HostCheck MakeHostCheck() const;
    // What the request's login may do, and who it is, for the entry.
    Origin OriginOf(MHD_Connection* connection, const Request& request) const;
    // The answer to a read of the history, the metrics or the health.
    std::optional<HttpResponse> Report(const Route& route) const;

    // A connection the acceptor took, handed to the library.
    void Take(int fd, const sockaddr_storage& address, socklen_t length, const std::string& client);
    // The library took it up (notified with the connection's context).
    void Started(MHD_Connection* connection, void** socket_context);
    // The library let it go: its place is free.
    void Release(HttpConnections::Connection& record);

    EventLoop& loop_;
    CommandEntry& entry_;
    const relayops::BoardProfile& profile_;
    ServiceLog& log_;
    const History& history_;
    const ServiceReport& report_;
    ListenAddress listen_;
    std::string certificate_pem_;  // both empty: plain HTTP
    std::string key_pem_;
    std::vector<std::string> extra_hosts_;
    bool metrics_public_ = false;  // the metrics and the health need no login
    Tuning tuning_;
    Credentials credentials_;
    EventStreams streams_;
    HostCheck host_check_;
    LoginThrottle throttle_;
    HttpConnections connections_;
    CallbackGuard guard_;  // what a callback threw, until the library has returned
    std::unique_ptr<WorkerThread> worker_;
    std::unique_ptr<ConnectionAcceptor> acceptor_;
    MHD_Daemon* daemon_ = nullptr;
    EventLoop::SourceId fd_source_ = 0;
    EventLoop::SourceId timer_ = 0;
    EventLoop::SourceId prepare_ = 0;
    EventLoop::SourceId woken_ = 0;  // a run for the streams woken since the last
};

}  // namespace tarnwickd
