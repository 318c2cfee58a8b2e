#include "tarnwickd/http/http_door.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tarnwickd/http/http_listener.h"
#include "tarnwickd/service_options.h"

namespace tarnwickd {

namespace {

// The headers every answer carries: nothing is cached, sniffed or framed
// by another site's page.
void AddCommonHeaders(MHD_Response* response) {
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    // The panel's script and style are inline; it talks to this service
    // only and loads nothing from anywhere else.
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'none'; script-src 'unsafe-inline'; style-src "
                            "'unsafe-inline'; connect-src 'self'; img-src data:; "
                            "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
}

std::optional<std::string_view> Header(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    if (!value) {
        return std::nullopt;
    }
    return std::string_view(value);
}

std::string ClientAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) {
        return "?";
    }
    char text[INET6_ADDRSTRLEN] = "?";
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

}  // namespace

// One request while its body comes in.
struct HttpDoor::Request {
    std::string body;
    bool too_large = false;
    bool admitted = false;  // the credentials were checked and let it in
    std::string who;        // whom they let in: "user ops", "token ci"; empty without any
};

// The C callbacks of libmicrohttpd, forwarding to the door.
struct HttpDoorCallbacks {
    static MHD_Result Access(void* door, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* upload_data,
                             size_t* upload_data_size, void** request_slot) {
        auto& self = *static_cast<HttpDoor*>(door);
        if (!*request_slot) {
            auto* request = new HttpDoor::Request;
            *request_slot = request;
            // Refused before its body is read, so that a stranger cannot
            // make the service take in anything.
            if (auto refusal = self.Unauthorised(connection, *request, method, url)) {
                return self.Queue(connection, *refusal) ? MHD_YES : MHD_NO;
            }
            request->admitted = true;
            const auto length = Header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (length &&
                std::strtoull(std::string(*length).c_str(), nullptr, 10) > kLargestRequestBody) {
                return self.Queue(connection, ErrorResponse(413, "the body is larger than 4 KiB"))
                           ? MHD_YES
                           : MHD_NO;
            }
            return MHD_YES;
        }
        auto& request = *static_cast<HttpDoor::Request*>(*request_slot);
        if (!request.admitted) {
            *upload_data_size = 0;
            return MHD_YES;
        }
        if (*upload_data_size > 0) {
            if (request.body.size() + *upload_data_size > kLargestRequestBody) {
                request.too_large = true;
            } else {
                request.body.append(upload_data, *upload_data_size);
            }
            *upload_data_size = 0;
            return MHD_YES;
        }
        if (request.too_large) {
            return self.Queue(connection, ErrorResponse(413, "the body is larger than 4 KiB"))
                       ? MHD_YES
                       : MHD_NO;
        }
        return self.Handle(connection, request, method, url) ? MHD_YES : MHD_NO;
    }

    static void Completed(void*, MHD_Connection*, void** request_slot, MHD_RequestTerminationCode) {
        delete static_cast<HttpDoor::Request*>(*request_slot);
        *request_slot = nullptr;
    }

    struct StreamContext {
        HttpDoor* door;
        EventStreams::Stream* stream;
        MHD_Connection* connection;
    };

    static ssize_t ReadStream(void* context, uint64_t, char* buffer, size_t max) {
        auto& stream = *static_cast<StreamContext*>(context);
        if (stream.stream->gone) {
            return MHD_CONTENT_READER_END_WITH_ERROR;  // closes at once, nobody to finish for
        }
        const std::size_t count = stream.door->streams_.Take(*stream.stream, buffer, max);
        if (count > 0) {
            return static_cast<ssize_t>(count);
        }
        if (stream.stream->ended) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        // Nothing to send: asleep until the next event wakes it.
        MHD_suspend_connection(stream.connection);
        return 0;
    }

    static void FreeStream(void* context) {
        auto* stream = static_cast<StreamContext*>(context);
        stream->door->streams_.Close(stream->stream);
        delete stream;
    }
};

HttpDoor::HttpDoor(EventLoop& loop, CommandEntry& entry, const relayops::BoardProfile& profile,
                   const HttpOptions& options, ServiceLog& log)
    : loop_(loop),
      entry_(entry),
      profile_(profile),
      log_(log),
      listen_(*options.listen),
      certificate_pem_(options.certificate_pem),
      key_pem_(options.key_pem),
      credentials_(options.users, options.tokens),
      streams_(loop, entry, profile, kMostEventStreams) {}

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
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (listen_.ipv6) {
        flags |= MHD_USE_IPv6;
    }
    if (Tls()) {
        flags |= MHD_USE_TLS;
    }
    errno = 0;
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &HttpDoorCallbacks::Access, this, MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_NOTIFY_COMPLETED, &HttpDoorCallbacks::Completed, nullptr,
        MHD_OPTION_CONNECTION_LIMIT, kMostConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        kMostConnectionsPerClient, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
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
    if (fresh.http.users_file.empty() && fresh.http.tokens_file.empty() && credentials_.Empty()) {
        return std::nullopt;
    }
    credentials_ = Credentials(fresh.http.users, fresh.http.tokens);
    return "HTTP users and tokens reloaded";
}

std::string HttpDoor::Status() const {
    return "http: " + std::to_string(streams_.Count()) + " event streams";
}

void HttpDoor::Run() {
    if (!daemon_) {
        return;
    }
    MHD_run(daemon_);
}

void HttpDoor::Prepare() {
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    if (MHD_get_timeout(daemon_, &timeout) == MHD_YES) {
        loop_.ArmAt(timer_, EventLoop::Clock::now() + std::chrono::milliseconds(timeout));
    } else {
        loop_.Disarm(timer_);
    }
}

void HttpDoor::StopDaemon() {
    if (!daemon_) {
        return;
    }
    // A suspended connection must not outlive the daemon: the streams are
    // woken and ended, and one run lets them go.
    streams_.EndAll();
    MHD_run(daemon_);
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    loop_.Remove(fd_source_);
    loop_.Remove(timer_);
    loop_.Remove(woken_);
    loop_.Remove(prepare_);
}

std::optional<HttpResponse> HttpDoor::Unauthorised(MHD_Connection* connection, Request& request,
                                                   const char* method, const char* url) {
    if (credentials_.Empty()) {
        return std::nullopt;
    }
    const auto authorization = Header(connection, MHD_HTTP_HEADER_AUTHORIZATION);
    Credentials::Admission admission = credentials_.Check(authorization);
    if (admission.verdict == Credentials::Verdict::kAllowed) {
        request.who = std::move(admission.who);
        return std::nullopt;
    }
    if (admission.verdict == Credentials::Verdict::kRefused) {
        // Neither the name nor the password: a password typed into the
        // name field would end up in the log.
        const std::string line = "http: wrong credentials from " + ClientAddress(connection);
        log_.Limited(Priority::kWarning, line, line + " for " + method + " " + url);
    }
    HttpResponse response = ErrorResponse(401, "credentials are needed");
    response.headers.emplace_back(MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                                  "Basic realm=\"tarnwick\", charset=\"UTF-8\"");
    return response;
}

bool HttpDoor::Handle(MHD_Connection* connection, Request& request, const char* method,
                      const char* url) {
    const HttpRequest http{
        .method = method,
        .path = url,
        .content_type = Header(connection, MHD_HTTP_HEADER_CONTENT_TYPE),
        .origin = Header(connection, "Origin"),
        .host = Header(connection, MHD_HTTP_HEADER_HOST),
        .body = request.body,
        .tls = Tls(),
    };
    const Route route = RouteRequest(http, profile_);
    if (const auto* response = std::get_if<HttpResponse>(&route)) {
        return Queue(connection, *response);
    }
    const std::string from = "from " + ClientAddress(connection);
    const Origin origin{"http", request.who.empty() ? from : request.who + " " + from};
    if (std::holds_alternative<OpenEventStream>(route)) {
        return QueueStream(connection, origin);
    }
    const auto& routed = std::get<RoutedCommand>(route);
    const Submission submission = entry_.Submit(routed.command, origin);
    if (submission.refused) {
        return Queue(connection, ErrorResponse(503, *submission.refused));
    }
    return Queue(connection, AnswerCommand(routed,
                                           {.port_address = entry_.PortAddress(),
                                            .byte = submission.execution.byte,
                                            .names = &profile_.names},
                                           submission.pulse_left));
}

bool HttpDoor::Queue(MHD_Connection* connection, const HttpResponse& answer) const {
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) {
        return false;
    }
    AddCommonHeaders(response);
    if (!answer.content_type.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                answer.content_type.c_str());
    }
    for (const auto& [name, value] : answer.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

bool HttpDoor::QueueStream(MHD_Connection* connection, const Origin& origin) {
    // The board is read, not the byte kept: another program may have latched.
    const Submission read = entry_.Submit(relayops::ReadStatus{}, origin);
    if (read.refused) {
        return Queue(connection, ErrorResponse(503, *read.refused));
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) {
        return false;
    }
    auto* context = new HttpDoorCallbacks::StreamContext{this, nullptr, connection};
    context->stream = streams_.Open(read.execution.byte, info->connect_fd, [this, connection] {
        MHD_resume_connection(connection);
        loop_.Defer(woken_);
    });
    if (!context->stream) {
        delete context;
        return Queue(connection, ErrorResponse(503, "too many event streams are open"));
    }
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &HttpDoorCallbacks::ReadStream,
                                          context, &HttpDoorCallbacks::FreeStream);
    if (!response) {
        streams_.Close(context->stream);
        delete context;
        return false;
    }
    AddCommonHeaders(response);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

}  // namespace tarnwickd
