/*
 * Answers HTTP requests from within libmicrohttpd's callbacks, turning them into commands,
 * reports, event streams or errors. Access leads to Serve several times for one request: the
 * headers are checked, the body is gathered, and Handle routes the whole. A request that has to
 * wait, for a password's hash or for its command's turn, is suspended with its state in the
 * Request kept in the library's slot; Wake resumes it, and the same path runs again and finds the
 * result. Event streams sleep between events in the same way. Completed, Notify and FreeStream
 * release what the other callbacks set up.
 */
#include "tarnwickd/http/http_door.h"

#include <microhttpd.h>
#include <poll.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "tarnwickd/http/http_door_request.h"
#include "tarnwickd/http/report_routes.h"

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

// Called by the library for each query argument. One without "=" comes with a null value and is
// kept as an empty one; MHD_YES asks for the next. The views point into the library's memory, so
// they may not outlive the request.
MHD_Result AddArgument(void* arguments, MHD_ValueKind, const char* key, const char* value) {
    static_cast<std::vector<std::pair<std::string_view, std::string_view>>*>(arguments)
        ->emplace_back(key, value ? value : "");
    return MHD_YES;
}

}  // namespace

// The view points into the library's memory for this request and must be copied to be kept longer.
// A header that is there but empty gives an empty view, not nullopt.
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
    return info && info->client_addr ? AddressText(info->client_addr) : "?";
}

// May be null, so callers check it before they touch the time limit: Notify empties the context
// once the library lets the connection go.
HttpConnections::Connection* ConnectionRecord(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<HttpConnections::Connection*>(info->socket_context) : nullptr;
}

MHD_Result HttpDoorCallbacks::Access(void* door, MHD_Connection* connection, const char* url,
                                     const char* method, const char*, const char* upload_data,
                                     size_t* upload_data_size, void** request_slot) {
    auto& self = *static_cast<HttpDoor*>(door);
    // An exception must not pass through the library's C code: the guard holds it, and MHD_NO
    // makes the library close the connection.
    return self.guard_.Run(MHD_NO, [&] {
        return Serve(self, connection, url, method, upload_data, upload_data_size, request_slot);
    });
}

// The library calls this once with the headers, then for each part of the body, then once more
// with a size of 0. A body that comes in one part thus takes three calls: the first admits the
// request, the second appends the part, the third reaches Handle. Returning MHD_YES without a
// queued answer means that more calls are expected.
MHD_Result HttpDoorCallbacks::Serve(HttpDoor& self, MHD_Connection* connection, const char* url,
                                    const char* method, const char* upload_data,
                                    size_t* upload_data_size, void** request_slot) {
    using Stage = HttpDoor::Request::Stage;
    HttpConnections::Connection* record = ConnectionRecord(connection);
    if (!*request_slot) {
        *request_slot = new HttpDoor::Request;
        if (record) {
            self.connections_.RequestBegun(*record);
        }
    }
    auto& request = *static_cast<HttpDoor::Request*>(*request_slot);
    // Answered: the request's time limit no longer runs.
    const auto answered = [&](bool queued) {
        if (record) {
            self.connections_.RequestTaken(*record);
        }
        return queued ? MHD_YES : MHD_NO;
    };
    // After a wait for the password's hash the stage is kHashing, so Admit is not run a second
    // time; the outcome is already in request.refusal or request.login.
    if (request.stage != Stage::kBody) {
        // Refused before its body is read, so that a stranger cannot make
        // the service take in anything.
        if (request.stage == Stage::kHeaders &&
            self.Admit(connection, request, method, url) == HttpDoor::Admission::kWaiting) {
            request.stage = Stage::kHashing;
            return MHD_YES;
        }
        request.stage = Stage::kBody;
        if (request.refusal) {
            return answered(self.Queue(connection, *request.refusal));
        }
        request.admitted = true;
        const auto length = Header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // Refuses by the announced length, before any of the body is kept. A number too large for
        // strtoull comes back as its greatest value and is refused too. A chunked body announces
        // no length and is caught by the count further down.
        if (length &&
            std::strtoull(std::string(*length).c_str(), nullptr, 10) > kLargestRequestBody) {
            return answered(
                self.Queue(connection, ErrorResponse(413, "the body is larger than 4 KiB")));
        }
        // The headers' own call carries no data: the answer waits for the call that ends the body,
        // even when that body is empty.
        if (*upload_data_size == 0) {
            return MHD_YES;
        }
    }
    // Body parts of a refused request are dropped; a size of 0 tells the library that they were
    // consumed.
    if (!request.admitted) {
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (*upload_data_size > 0) {
        // The rest is still consumed, since the library takes an answer only at the first call or
        // after the whole body. With 4000 bytes held, a part of 200 is dropped; a later one of 50
        // would fit again, but the flag stays set and the answer is 413 all the same.
        if (request.body.size() + *upload_data_size > kLargestRequestBody) {
            request.too_large = true;
        } else {
            request.body.append(upload_data, *upload_data_size);
        }
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (request.too_large) {
        return answered(
            self.Queue(connection, ErrorResponse(413, "the body is larger than 4 KiB")));
    }
    // Also reached when a waiting command has its answer: the resumed connection is called again
    // with a size of 0, and Handle finds request.answered.
    return answered(self.Handle(connection, request, method, url));
}

void HttpDoorCallbacks::Completed(void* door, MHD_Connection* connection, void** request_slot,
                                  MHD_RequestTerminationCode code) {
    auto& self = *static_cast<HttpDoor*>(door);
    self.guard_.Run([&] {
        const std::unique_ptr<HttpDoor::Request> request(
            static_cast<HttpDoor::Request*>(std::exchange(*request_slot, nullptr)));
        if (request) {
            // The hang-up watch and the waiting command hold references to the request, so they go
            // before it is freed at the end of this block.
            self.Forget(*request);
        }
        HttpConnections::Connection* record = ConnectionRecord(connection);
        // Any other code means that the connection is ending, so there is no next request to wait
        // for.
        if (record && code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
            self.connections_.BetweenRequests(*record);
        }
    });
}

void HttpDoorCallbacks::Notify(void* door, MHD_Connection* connection, void** socket_context,
                               MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<HttpDoor*>(door);
    self.guard_.Run([&] {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            self.Started(connection, socket_context);
        } else if (auto* record = static_cast<HttpConnections::Connection*>(*socket_context)) {
            *socket_context = nullptr;
            // The context was emptied first, so that ConnectionRecord cannot find a record that is
            // being released.
            self.Release(*record);
        }
    });
}

ssize_t HttpDoorCallbacks::ReadStream(void* context, uint64_t, char* buffer, size_t max) {
    auto& stream = *static_cast<StreamContext*>(context);
    return stream.door->guard_.Run(
        static_cast<ssize_t>(MHD_CONTENT_READER_END_WITH_ERROR), [&]() -> ssize_t {
            if (stream.stream->gone) {
                // Closes at once, nobody to finish for.
                return MHD_CONTENT_READER_END_WITH_ERROR;
            }
            const std::size_t count = stream.door->streams_.Take(*stream.stream, buffer, max);
            if (count > 0) {
                return static_cast<ssize_t>(count);
            }
            // Looked at only once Take has nothing left, so that an ended stream still sends what
            // was queued for it.
            if (stream.stream->ended) {
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
            // Nothing to send: asleep until the next event.
            MHD_suspend_connection(stream.connection);
            // Without the suspension a 0 would have the library ask again at once; now it asks
            // after the callback given to Open has resumed the connection.
            return 0;
        });
}

// The library calls this when the response is finally destroyed, however the stream ended; the
// context is owned here from then on.
void HttpDoorCallbacks::FreeStream(void* context) {
    const std::unique_ptr<StreamContext> stream(static_cast<StreamContext*>(context));
    HttpDoor& self = *stream->door;
    self.guard_.Run([&] {
        if (stream->stream->dropped) {
            self.log_.Limited(Priority::kWarning, "http: dropped event streams",
                              "http: dropped the event stream of " + stream->client + ": it fell " +
                                  std::to_string(EventStreams::kLongestBacklog / 1024) +
                                  " KiB behind");
        }
        self.streams_.Close(stream->stream);
    });
}

bool HttpDoor::Handle(MHD_Connection* connection, Request& request, const char* method,
                      const char* url) {
    // The second pass of a command that had to wait: it is answered from what was kept at the
    // first, and is neither routed nor submitted again.
    if (request.answered) {
        return QueueAnswer(connection, *request.routed, request.origin, *request.answered);
    }
    HttpRequest http{
        .method = method,
        .path = url,
        .content_type = Header(connection, MHD_HTTP_HEADER_CONTENT_TYPE),
        .origin = Header(connection, "Origin"),
        .host = Header(connection, MHD_HTTP_HEADER_HOST),
        .body = request.body,
        .tls = Tls(),
    };
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, AddArgument, &http.query);
    const Route route = RouteRequest(http, profile_);
    if (const auto* response = std::get_if<HttpResponse>(&route)) {
        return Queue(connection, *response);
    }
    if (const std::optional<HttpResponse> report = Report(route)) {
        return Queue(connection, *report);
    }
    const Origin origin = OriginOf(connection, request);
    if (std::holds_alternative<OpenEventStream>(route)) {
        return QueueStream(connection, origin);
    }
    // std::get throws for any other kind of route, so each of those has to have returned above.
    const auto& routed = std::get<RoutedCommand>(route);
    const CommandEntry::Submitted submitted = entry_.Submit(
        routed.command, origin, [this, connection, &request](const Submission& submission) {
            request.waiting = 0;  // answered: nothing to withdraw
            // With the ticket cleared this only ends the hang-up watch, which could otherwise
            // replace the answer.
            Forget(request);
            request.answered = submission;
            Wake(connection);
        });
    if (const auto* submission = std::get_if<Submission>(&submitted)) {
        return QueueAnswer(connection, routed, origin, *submission);
    }
    // Asleep until its turn has come; a client that hangs up meanwhile has
    // its command dropped.
    request.routed = routed;
    request.origin = origin;
    // The ticket is kept so that Forget can withdraw the command. The callback above has to come
    // later, from the loop: run within Submit, it would have its cleared ticket overwritten here
    // and would resume a connection not yet suspended.
    request.waiting = std::get<CommandEntry::Ticket>(submitted);
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) {
        // The library does not poll a suspended connection, so the door has to notice the hang-up
        // itself. POLLRDHUP also reports a client that has shut down only its sending side.
        request.hang_up_watch =
            loop_.AddFd(info->connect_fd, POLLRDHUP, [this, connection, &request](short) {
                // The ticket is still set here, so this withdraws the command as well as the
                // watch.
                Forget(request);
                Submission gone;
                gone.refused = "the client hung up";
                request.answered = gone;
                Wake(connection);
            });
    }
    MHD_suspend_connection(connection);
    return true;
}

// The caller reads "from" and the address, with the login's `who` in front when there is one.
// Without a login the role and the relays are those of a default Admitted.
Origin HttpDoor::OriginOf(MHD_Connection* connection, const Request& request) const {
    const std::string address = ClientAddress(connection);
    const Credentials::Admitted& login = request.login;
    const std::string from = "from " + address;
    Origin origin{"http", login.who.empty() ? from : login.who + " " + from};
    origin.identity.user = login.name;
    origin.identity.login = login.login;
    origin.identity.address = address;
    origin.role = login.rights.role;
    origin.relays = login.rights.relays;
    return origin;
}

// Nothing means that the route is no read, and Handle goes on with it. These answers do not pass
// through the command entry.
std::optional<HttpResponse> HttpDoor::Report(const Route& route) const {
    if (const auto* history = std::get_if<ReadHistory>(&route)) {
        return HistoryAnswer(history_, *history);
    }
    if (std::holds_alternative<ReadMetrics>(route)) {
        return MetricsAnswer(report_);
    }
    if (std::holds_alternative<ReadHealth>(route)) {
        return HealthAnswer(report_.Health());
    }
    return std::nullopt;
}

bool HttpDoor::QueueAnswer(MHD_Connection* connection, const RoutedCommand& routed,
                           const Origin& origin, const Submission& submission) {
    if (submission.refused) {
        // The caller's role never lets it; a rule's refusal is the command's
        // fault; any other is the service's moment.
        const unsigned status = submission.forbidden ? 403 : submission.broke_rule ? 409 : 503;
        return Queue(connection, ErrorResponse(status, *submission.refused));
    }
    // A local, since the answer's context takes its address: it has to live until AnswerCommand
    // has returned.
    const relayops::RelayDetails details = entry_.Details();
    // The name the entry gives a hold of this caller's.
    const std::string caller = origin.door + " " + origin.caller;
    return Queue(connection, AnswerCommand(routed,
                                           {.port_address = entry_.PortAddress(),
                                            .byte = submission.execution.byte,
                                            .profile = &profile_,
                                            .details = &details,
                                            .caller = caller,
                                            .history = &history_},
                                           submission.pulse_left));
}

// May be called repeatedly for one request, as by a command's callback and then by Completed: each
// id is set to 0 as it is used, so a ticket is withdrawn once at most.
void HttpDoor::Forget(Request& request) {
    loop_.Remove(std::exchange(request.hang_up_watch, 0));
    if (request.waiting != 0) {
        entry_.Withdraw(std::exchange(request.waiting, 0));
    }
}

// Resuming only marks the connection; the library acts on it when it is next run, which woken_
// asks of the loop. The result must be in the request before this is called.
void HttpDoor::Wake(MHD_Connection* connection) {
    MHD_resume_connection(connection);
    loop_.Defer(woken_);
}

bool HttpDoor::Queue(MHD_Connection* connection, const HttpResponse& answer) const {
    // The library sends after this function has returned, when `answer` may be gone, hence the
    // copy; it is also why the const_cast does no harm.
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
    // Gives up this function's reference only: a queued response keeps the library's own until it
    // is sent.
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

bool HttpDoor::QueueStream(MHD_Connection* connection, const Origin& origin) {
    // The board is read, not the byte kept: another program may have latched.
    // A status is always answered at once.
    const Submission read = std::get<Submission>(entry_.Submit(relayops::ReadStatus{}, origin, {}));
    if (read.refused) {
        return Queue(connection, ErrorResponse(503, *read.refused));
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) {
        return false;
    }
    // Owned by this function until the response exists, so the early returns delete it by hand;
    // from then on FreeStream does.
    auto* context =
        new HttpDoorCallbacks::StreamContext{this, nullptr, connection, ClientAddress(connection)};
    context->stream = streams_.Open(read.execution.byte, info->connect_fd, [this, connection] {
        MHD_resume_connection(connection);
        loop_.Defer(woken_);
    });
    if (!context->stream) {
        delete context;
        return Queue(connection, ErrorResponse(503, "too many event streams are open"));
    }
    // The size is unknown because the stream has no set end; 4096 is the size of the block the
    // library asks ReadStream to fill.
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &HttpDoorCallbacks::ReadStream,
                                          context, &HttpDoorCallbacks::FreeStream);
    if (!response) {
        // With no response FreeStream will never be called, so the stream's place is given back
        // here.
        streams_.Close(context->stream);
        delete context;
        return false;
    }
    AddCommonHeaders(response);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    // If queueing failed this was the last reference: FreeStream runs at once, closes the stream
    // and frees `context`, which may not be used any more.
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

}  // namespace tarnwickd
