// The HTTP door's life: the daemon in the loop, the connections the door
// takes and hands over, and its end.

#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tarnwickd/http/http_door.h"
#include "tarnwickd/http/http_door_request.h"
#include "tarnwickd/http/http_listener.h"
#include "tarnwickd/service_options.h"

namespace tarnwickd {

namespace {

// GnuTLS's reads of a TLS connection, as its own would do them, but telling
// the door when the socket had nothing: the library keeps a connection whose
// handshake waits for the client among those it asks to run again at once.
ssize_t PullTls(gnutls_transport_ptr_t context, void* buffer, size_t size) {
    auto& record = *static_cast<HttpConnections::Connection*>(context);
    const ssize_t got = recv(record.fd, buffer, size, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        record.owner->NoteEmptyRead();
    }
    return got;
}

}  // namespace

HttpDoor::HttpDoor(EventLoop& loop, CommandEntry& entry, const relayops::BoardProfile& profile,
                   const HttpOptions& options, ServiceLog& log, const History& history,
                   const ServiceReport& report, Tuning tuning)
    : loop_(loop),
      entry_(entry),
      profile_(profile),
      log_(log),
      history_(history),
      report_(report),
      listen_(*options.listen),
      certificate_pem_(options.certificate_pem),
      key_pem_(options.key_pem),
      extra_hosts_(options.hosts),
      metrics_public_(options.metrics_public),
      tuning_(std::move(tuning)),
      credentials_(options.users, options.tokens, tuning_.verify),
      streams_(loop, entry, profile, kMostEventStreams, &history),
      connections_(loop, log, tuning_.request_limit) {}

HttpDoor::~HttpDoor() {
    StopDaemon();
}

std::optional<DoorError> HttpDoor::Check() const {
    if (!Tls()) {
        return std::nullopt;
    }
    if (auto error = CheckTls(certificate_pem_, key_pem_)) {
        return DoorError{DoorError::Kind::kConfiguration, *error};
    }
    return std::nullopt;
}

std::optional<DoorError> HttpDoor::Start() {
    if (auto error = Check()) {
        return error;
    }
    const auto listening = ListeningSocket(listen_);
    if (const auto* error = std::get_if<std::string>(&listening)) {
        return DoorError{DoorError::Kind::kConfiguration,
                         "cannot serve HTTP on " + listen_.text + ": " + *error};
    }
    const int fd = std::get<int>(listening);
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
    if (Tls()) {
        flags |= MHD_USE_TLS;
    }
    errno = 0;
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &HttpDoorCallbacks::Access, this, MHD_OPTION_NOTIFY_COMPLETED,
        &HttpDoorCallbacks::Completed, this, MHD_OPTION_NOTIFY_CONNECTION,
        &HttpDoorCallbacks::Notify, this, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(kIdleLimit.count()),
        Tls() ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, certificate_pem_.c_str(),
        MHD_OPTION_HTTPS_MEM_KEY, key_pem_.c_str(), MHD_OPTION_END);
    if (!daemon_) {
        const int error = errno;
        close(fd);
        return DoorError{DoorError::Kind::kConfiguration,
                         "cannot serve HTTP on " + listen_.text +
                             (error ? ": " + std::string(std::strerror(error)) : "")};
    }
    host_check_ = MakeHostCheck();
    acceptor_ = std::make_unique<ConnectionAcceptor>(
        loop_, log_, fd, tuning_.connections,
        [this](int taken, const sockaddr_storage& address, socklen_t length,
               const std::string& client) { Take(taken, address, length, client); });
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    fd_source_ = loop_.AddFd(info->epoll_fd, POLLIN, [this](short) { Run(); });
    timer_ = loop_.AddTimer([this] { Run(); });
    woken_ = loop_.AddDefer([this] { Run(); });
    prepare_ = loop_.AddPrepare([this] { Prepare(); });
    entry_.AddListener(streams_);
    log_.Write(Priority::kNotice,
               std::string("serving HTTP") + (Tls() ? "S" : "") + " on " + listen_.text);
    return std::nullopt;
}

HostCheck HttpDoor::MakeHostCheck() const {
    if (IsLoopback(listen_)) {
        return HostCheck(false, {}, extra_hosts_, nullptr);
    }
    return HostCheck(true, MachineNames(), extra_hosts_, IsMachineAddress);
}

void HttpDoor::StopTaking() {
    // Nothing to do at the door: the entry refuses every command from now
    // on, the board's read that opens a stream too, and each refusal is
    // answered 503.
}

// The daemon goes on answering (503) until the door goes: a request that
// comes while the stop flushes is refused with a reason, not hung up on.
void HttpDoor::Flush() {
    streams_.EndAll();
    loop_.Defer(woken_);
}

bool HttpDoor::Flushed() const {
    return streams_.Count() == 0;
}

std::optional<std::string> HttpDoor::Reload(const ServiceOptions& fresh) {
    std::optional<std::string> said;
    metrics_public_ = fresh.http.metrics_public;
    if (fresh.http.hosts != extra_hosts_) {
        extra_hosts_ = fresh.http.hosts;
        host_check_ = MakeHostCheck();
        said = "HTTP host names reloaded";
    }
    if (fresh.http.users_file.empty() && fresh.http.tokens_file.empty() && credentials_.Empty()) {
        return said;
    }
    credentials_ = Credentials(fresh.http.users, fresh.http.tokens, tuning_.verify);
    return said ? "HTTP users, tokens and host names reloaded" : "HTTP users and tokens reloaded";
}

DoorHealth HttpDoor::Health() const {
    return {"http", daemon_ ? "listening" : "closed", daemon_ != nullptr, connections_.Count()};
}

std::string HttpDoor::Status() const {
    return "http: " + std::to_string(streams_.Count()) + " event streams";
}

void HttpDoor::Take(int fd, const sockaddr_storage& address, socklen_t length,
                    const std::string& client) {
    HttpConnections::Connection& record = connections_.Add(fd, client);
    if (MHD_add_connection(daemon_, fd, reinterpret_cast<const sockaddr*>(&address), length) !=
        MHD_YES) {
        // The library closed it.
        log_.Limited(
            Priority::kError, "http: connections not taken up",
            "http: the connection from " + client + " was not taken up: " + std::strerror(errno));
        if (connections_.Find(fd) == &record) {
            Release(record);
        }
    }
    guard_.Rethrow();
}

void HttpDoor::Started(MHD_Connection* connection, void** socket_context) {
    const MHD_ConnectionInfo* fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    HttpConnections::Connection* record = fd ? connections_.Find(fd->connect_fd) : nullptr;
    *socket_context = record;
    if (!record || !Tls()) {
        return;
    }
    const MHD_ConnectionInfo* tls =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (tls && tls->tls_session) {
        auto session = static_cast<gnutls_session_t>(tls->tls_session);
        gnutls_transport_ptr_t receiving = nullptr;
        gnutls_transport_ptr_t sending = nullptr;
        gnutls_transport_get_ptr2(session, &receiving, &sending);
        // The reads only: the library's writes stay as they are.
        gnutls_transport_set_ptr2(session, record, sending);
        gnutls_transport_set_pull_function(session, PullTls);
    }
}

void HttpDoor::Release(HttpConnections::Connection& record) {
    if (acceptor_) {
        acceptor_->Closed(record.client);
    }
    connections_.Remove(record);
}

void HttpDoor::Run() {
    if (!daemon_) {
        return;
    }
    connections_.ForgetEmptyRead();
    MHD_run(daemon_);
    guard_.Rethrow();
}

void HttpDoor::Prepare() {
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    if (MHD_get_timeout(daemon_, &timeout) != MHD_YES) {
        loop_.Disarm(timer_);
        return;
    }
    std::chrono::milliseconds wait(timeout);
    // "At once" while a TLS read found nothing is the library waiting for
    // a handshake's next bytes, which come through its epoll descriptor:
    // not a reason to spin the loop.
    if (timeout == 0 && connections_.EmptyReadSeen()) {
        wait = kEmptyReadPause;
    }
    loop_.ArmAt(timer_, EventLoop::Clock::now() + wait);
}

void HttpDoor::StopDaemon() {
    if (!daemon_) {
        return;
    }
    // A suspended connection must not outlive the daemon: the logins still
    // being checked are answered, the streams are woken and ended, and one
    // run lets them go.
    if (worker_) {
        worker_->Stop();
    }
    streams_.EndAll();
    MHD_run(daemon_);
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    acceptor_.reset();
    worker_.reset();
    loop_.Remove(fd_source_);
    loop_.Remove(timer_);
    loop_.Remove(woken_);
    loop_.Remove(prepare_);
}

}  // namespace tarnwickd
