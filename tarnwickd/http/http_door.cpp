#include "tarnwickd/http/http_door.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The relay byte in a log line.
std::string Hex(std::uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
    return text;
}

}  // namespace

// One request while its body comes in.
struct HttpDoor::Request {
    std::string body;
    bool too_large = false;
    bool admitted = false;  // the credentials were checked and let it in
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
            if (auto refusal = self.Unauthorised(connection, method, url)) {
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

HttpDoor::HttpDoor(EventLoop& loop, relayops::CommandExecutor& executor, Credentials credentials,
                   HttpDoorSettings settings, std::ostream& log, LogLimiter& repeated)
    : loop_(loop),
      executor_(executor),
      credentials_(std::move(credentials)),
      settings_(std::move(settings)),
      log_(log),
      repeated_(repeated),
      streams_(loop, executor, settings_.names, settings_.most_event_streams) {}

HttpDoor::~HttpDoor() {
    if (!daemon_) {
        return;
    }
    // A suspended connection must not outlive the daemon: the streams are
    // woken and ended, and one run lets them go.
    streams_.EndAll();
    MHD_run(daemon_);
    MHD_stop_daemon(daemon_);
    loop_.Remove(fd_source_);
    loop_.Remove(timer_);
    loop_.Remove(prepare_);
}

std::optional<std::string> HttpDoor::Start() {
    const bool tls = !settings_.certificate_pem.empty();
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        return "this libmicrohttpd has no TLS support";
    }
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (settings_.listen.ipv6) {
        flags |= MHD_USE_IPv6;
    }
    if (tls) {
        flags |= MHD_USE_TLS;
    }
    errno = 0;
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &HttpDoorCallbacks::Access, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<const sockaddr*>(&settings_.listen.address), MHD_OPTION_NOTIFY_COMPLETED,
        &HttpDoorCallbacks::Completed, nullptr, MHD_OPTION_CONNECTION_LIMIT,
        settings_.most_connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        settings_.most_connections_per_client, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        settings_.connection_memory, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(settings_.idle_limit.count()),
        tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, settings_.certificate_pem.c_str(),
        MHD_OPTION_HTTPS_MEM_KEY, settings_.key_pem.c_str(), MHD_OPTION_END);
    if (!daemon_) {
        const int error = errno;
        return "cannot serve HTTP on " + settings_.listen.text +
               (error ? ": " + std::string(std::strerror(error))
                      : (tls ? ": the certificate or key was not accepted" : ""));
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    fd_source_ = loop_.AddFd(info->epoll_fd, POLLIN, [this](short) { Run(); });
    timer_ = loop_.AddTimer([this] { Run(); });
    prepare_ = loop_.AddPrepare([this] { Prepare(); });
    log_ << "serving HTTP" << (tls ? "S" : "") << " on " << settings_.listen.text << std::endl;
    return std::nullopt;
}

void HttpDoor::Run() {
    MHD_run(daemon_);
}

void HttpDoor::Prepare() {
    MHD_UNSIGNED_LONG_LONG timeout = 0;
    // A stream woken while MHD_run dispatched (a latch made by a request)
    // is taken up by the next run only; the wake-up it signals may have
    // been consumed by the run that was going on.
    if (resumed_) {
        resumed_ = false;
        loop_.ArmAt(timer_, EventLoop::Clock::now());
    } else if (MHD_get_timeout(daemon_, &timeout) == MHD_YES) {
        loop_.ArmAt(timer_, EventLoop::Clock::now() + std::chrono::milliseconds(timeout));
    } else {
        loop_.Disarm(timer_);
    }
}

std::optional<HttpResponse> HttpDoor::Unauthorised(MHD_Connection* connection, const char* method,
                                                   const char* url) {
    if (credentials_.Empty()) {
        return std::nullopt;
    }
    const auto authorization = Header(connection, MHD_HTTP_HEADER_AUTHORIZATION);
    const Credentials::Verdict verdict = credentials_.Check(authorization);
    if (verdict == Credentials::Verdict::kAllowed) {
        return std::nullopt;
    }
    if (verdict == Credentials::Verdict::kRefused) {
        // Neither the name nor the password: a password typed into the
        // name field would end up in the log.
        const std::string line = "http: wrong credentials from " + ClientAddress(connection);
        repeated_.Write(line, line + " for " + method + " " + url, EventLoop::Clock::now());
    }
    HttpResponse response = ErrorResponse(401, "credentials are needed");
    response.headers.emplace_back(MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                                  "Basic realm=\"tarnwick\", charset=\"UTF-8\"");
    return response;
}

bool HttpDoor::Handle(MHD_Connection* connection, Request& request, const char* method,
                      const char* url) {
    const bool tls = !settings_.certificate_pem.empty();
    const HttpRequest http{
        .method = method,
        .path = url,
        .content_type = Header(connection, MHD_HTTP_HEADER_CONTENT_TYPE),
        .origin = Header(connection, "Origin"),
        .host = Header(connection, MHD_HTTP_HEADER_HOST),
        .body = request.body,
        .tls = tls,
    };
    const RouterSettings router{
        .pulse_durations = settings_.pulse_durations,
        .port_usable = !settings_.port_usable || settings_.port_usable(),
    };
    const Route route = RouteRequest(http, router);
    if (const auto* response = std::get_if<HttpResponse>(&route)) {
        return Queue(connection, *response);
    }
    if (std::holds_alternative<OpenEventStream>(route)) {
        return QueueStream(connection);
    }
    const auto& routed = std::get<RoutedCommand>(route);
    const relayops::Execution execution =
        executor_.Execute(routed.command, EventLoop::Clock::now());
    std::optional<std::chrono::milliseconds> pulse_left;
    if (const auto* pulse = std::get_if<relayops::PulseRelay>(&routed.command)) {
        pulse_left = pulse->duration;
    }
    if (relayops::Changes(routed.command)) {
        const std::string line =
            std::string("http: ") + method + " " + url +
            (execution.pulse_restarted ? ": pulse restarted" : ": latched " + Hex(execution.byte));
        repeated_.Write(line, line, EventLoop::Clock::now());
    }
    return Queue(connection, AnswerCommand(routed,
                                           {.port_address = executor_.PortAddress(),
                                            .byte = execution.byte,
                                            .names = &settings_.names},
                                           pulse_left));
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

bool HttpDoor::QueueStream(MHD_Connection* connection) {
    auto* context = new HttpDoorCallbacks::StreamContext{this, nullptr, connection};
    // The board is read, not the byte kept: another program may have latched.
    const std::uint8_t byte =
        executor_.Execute(relayops::ReadStatus{}, EventLoop::Clock::now()).byte;
    context->stream = streams_.Open(byte, [this, connection] {
        MHD_resume_connection(connection);
        resumed_ = true;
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
