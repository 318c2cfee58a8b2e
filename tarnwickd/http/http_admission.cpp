// The HTTP door's checks of a request's headers, before anything else is
// read: the name it was sent to, its framing, and its credentials.

#include <microhttpd.h>

#include <algorithm>
#include <memory>

#include "tarnwickd/http/http_door.h"
#include "tarnwickd/http/http_door_request.h"
#include "tarnwickd/http/report_routes.h"

namespace tarnwickd {

namespace {

// A header's value as it may stand in the log: printable ASCII, cut short.
std::string Printable(std::string_view text) {
    std::string shown(text.substr(0, 80));
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
    return text.size() > shown.size() ? shown + "..." : shown;
}

HttpResponse Challenge() {
    HttpResponse response = ErrorResponse(401, "credentials are needed");
    response.headers.emplace_back(MHD_HTTP_HEADER_WWW_AUTHENTICATE,
                                  "Basic realm=\"tarnwick\", charset=\"UTF-8\"");
    return response;
}

}  // namespace

HttpDoor::Admission HttpDoor::Admit(MHD_Connection* connection, Request& request,
                                    const char* method, const char* url) {
    const std::string client = ClientAddress(connection);
    const std::string line = std::string(method) + " " + Printable(url);
    // A page of another site whose name was made to resolve to this
    // machine (DNS rebinding) is sent with that site's name. HTTP/1.0
    // clients may send no Host at all: nobody's page, then.
    if (const auto host = Header(connection, MHD_HTTP_HEADER_HOST);
        host && !host_check_.Accepts(*host)) {
        log_.Limited(Priority::kWarning, "http: refused host names",
                     "http: refused " + line + " from " + client + " for the host name '" +
                         Printable(*host) + "': not one of this service's (see http-hosts)");
        request.refusal = ErrorResponse(
            421,
            "this service does not answer to the host name of this request; a name it "
            "should answer to is added with http-hosts");
        return Admission::kRefused;
    }
    // Two lengths: the library reads one, a proxy in front may read the
    // other, and a second request hides in the body (request smuggling).
    if (Header(connection, MHD_HTTP_HEADER_TRANSFER_ENCODING) &&
        Header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        request.refusal =
            ErrorResponse(400, "Content-Length and Transfer-Encoding may not be sent together");
        request.refusal->headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
        return Admission::kRefused;
    }
    const bool open_report =
        metrics_public_ && IsReportPath(url) &&
        (std::string_view(method) == "GET" || std::string_view(method) == "HEAD");
    if (credentials_.Empty() || open_report) {
        return Admission::kGoOn;
    }
    return AdmitCredentials(connection, request, client, line);
}

HttpDoor::Admission HttpDoor::AdmitCredentials(MHD_Connection* connection, Request& request,
                                               const std::string& client, const std::string& line) {
    Credentials::Admission admission =
        credentials_.Check(Header(connection, MHD_HTTP_HEADER_AUTHORIZATION));
    if (admission.verdict == Credentials::Verdict::kAllowed) {
        request.login = std::move(admission.admitted);
        return Admission::kGoOn;
    }
    if (admission.verdict == Credentials::Verdict::kMissing) {
        request.refusal = Challenge();
        return Admission::kRefused;
    }
    if (const auto wait = throttle_.Wait(client)) {
        log_.Limited(Priority::kWarning, "http: logins refused from " + client,
                     "http: " + client + " failed to log in " +
                         std::to_string(LoginThrottle::kMostFailures) + " times within " +
                         std::to_string(LoginThrottle::kWindow.count()) +
                         " s: its attempts are refused for a while");
        request.refusal = ErrorResponse(429, "too many failed logins from this address");
        request.refusal->headers.emplace_back(MHD_HTTP_HEADER_RETRY_AFTER,
                                              std::to_string(wait->count()));
        return Admission::kRefused;
    }
    throttle_.Attempt(client);
    if (admission.verdict == Credentials::Verdict::kRefused) {
        LogWrongCredentials(client, line);
        request.refusal = Challenge();
        return Admission::kRefused;
    }
    return CheckPassword(connection, request, client, line, std::move(*admission.check));
}

HttpDoor::Admission HttpDoor::CheckPassword(MHD_Connection* connection, Request& request,
                                            const std::string& client, const std::string& line,
                                            PasswordCheck check) {
    if (!worker_) {
        worker_ = std::make_unique<WorkerThread>(loop_, kMostWaitingLogins);
    }
    // Shared by the work on the worker's thread and its end on the loop's.
    const auto shared = std::make_shared<const PasswordCheck>(std::move(check));
    const bool posted = worker_->Post(
        [verify = credentials_.Verifier(), shared] {
            return verify(shared->password, shared->hash);
        },
        [this, connection, &request, client, line, shared](std::optional<bool> matched) {
            if (!matched) {
                request.refusal = ErrorResponse(503, "the service is stopping");
            } else if (Credentials::Admission verdict = credentials_.Conclude(*shared, *matched);
                       verdict.verdict == Credentials::Verdict::kAllowed) {
                throttle_.Succeeded(client);
                request.login = std::move(verdict.admitted);
            } else {
                LogWrongCredentials(client, line);
                request.refusal = Challenge();
            }
            Wake(connection);
        });
    if (!posted) {
        throttle_.Succeeded(client);  // not an attempt: it was never checked
        request.refusal = ErrorResponse(503, "too many logins are being checked: try again");
        return Admission::kRefused;
    }
    MHD_suspend_connection(connection);
    return Admission::kWaiting;
}

void HttpDoor::LogWrongCredentials(const std::string& client, const std::string& line) {
    // Neither the name nor the password: a password typed into the name
    // field would end up in the log.
    const std::string said = "http: wrong credentials from " + client;
    log_.Limited(Priority::kWarning, said, said + " for " + line);
}

}  // namespace tarnwickd
