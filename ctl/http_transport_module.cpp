// tarnwick-ctl's HTTP client: the one file that links libcurl, built as a
// module that ctl loads only for --url.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ctl/http_transport_abi.h"

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Lives on tarnwick_http_perform's stack for one request; TakeBody gets it back through
// CURLOPT_WRITEDATA.
struct BodySink {
    const TarnwickHttpCall* call;
    bool stopped = false;
};

// libcurl treats a return other than the byte count as a write failure. When on_body asks for the
// end, `stopped` records that the caller wanted it, since libcurl's error code alone would look
// like a failed transfer. Without an on_body the bytes are counted and dropped.
size_t TakeBody(char* data, size_t size, size_t count, void* context) {
    auto* sink = static_cast<BodySink*>(context);
    const size_t bytes = size * count;
    if (sink->call->on_body != nullptr &&
        sink->call->on_body(sink->call->context, data, bytes) != 0) {
        sink->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// `list` with `line` added; as it was when there is no memory for it.
curl_slist* Append(curl_slist* list, const std::string& line) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    return longer != nullptr ? longer : list;
}

// Cuts a message that is longer than the result's 512 bytes and still terminates it; "%s" keeps a
// percent sign in libcurl's words from being read as a format.
void Say(TarnwickHttpResult* result, int outcome, const char* message) {
    result->outcome = outcome;
    std::snprintf(result->message, sizeof result->message, "%s", message);
}

// The codes named here are those for which RequestFailure has advice of its own; every other one
// becomes kTarnwickHttpFailed.
int OutcomeOf(CURLcode code) {
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
            return kTarnwickHttpCertificate;
        case CURLE_SSL_CACERT_BADFILE:
            return kTarnwickHttpCaFile;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
            return kTarnwickHttpUnreachable;
        case CURLE_OPERATION_TIMEDOUT:
            return kTarnwickHttpTimedOut;
        default:
            return kTarnwickHttpFailed;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void tarnwick_http_perform(
    const TarnwickHttpCall* call, TarnwickHttpResult* result) {
    *result = TarnwickHttpResult{};
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        Say(result, kTarnwickHttpFailed, "cannot set up the HTTP client");
        return;
    }
    char error[CURL_ERROR_SIZE] = {};
    BodySink sink{call};
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, call->url);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its timeouts, as signal handling belongs to the program
    // that loaded the module.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The service is reached by its URL alone: no proxy from the environment
    // sees the token.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    // libcurl may be built with other schemes, such as file or ftp; a URL with one of them fails
    // here.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, TakeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    // Holds for a stream too, whose total time has no limit: a host that does not accept the
    // connection is given up after five seconds.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, call->timeout_ms);
    if (call->timeout_ms == 0) {
        // A stream's keep-alive comes every 15 s: a minute of silence is a
        // service that hangs.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Less than 1 byte per second for 60 s ends the transfer with CURLE_OPERATION_TIMEDOUT,
        // which OutcomeOf turns into kTarnwickHttpTimedOut.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 60L);
    }
    if (call->ca_file != nullptr) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, call->ca_file);
    }
    curl_slist* list = nullptr;
    if (call->bearer_token != nullptr) {
        list = Append(list, std::string("Authorization: Bearer ") + call->bearer_token);
    }
    // A method other than "POST" goes out as libcurl's default, GET, and its body is ignored.
    if (std::strcmp(call->method, "POST") == 0) {
        list = Append(list, "Content-Type: application/json");
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(call->body_size));
        // libcurl keeps this pointer without copying, so the caller's body must last until the
        // function returns. With a null pointer it would ask its read callback for the body, hence
        // the empty string.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, call->body != nullptr ? call->body : "");
    }
    // libcurl does not copy the list, so it must outlive the transfer. Declared after the handles,
    // it is freed before them, when no transfer is left to use it.
    const std::unique_ptr<curl_slist, ListDeleter> headers(list);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());

    // A multi handle carries this single transfer because its wait can watch stop_fd beside
    // libcurl's own sockets.
    curl_multi_add_handle(multi.get(), handle);
    int running = 1;
    while (running != 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            break;
        }
        if (running == 0) {
            break;
        }
        curl_waitfd stop{call->stop_fd, CURL_WAIT_POLLIN, 0};
        const unsigned extra = call->stop_fd >= 0 ? 1 : 0;
        // Returns on socket activity, on stop_fd, or after 1000 ms at the latest, and the next
        // curl_multi_perform then checks the timeouts. Without a stop_fd, `stop` is not passed and
        // its revents stays 0, so the test below is false.
        curl_multi_poll(multi.get(), extra != 0 ? &stop : nullptr, extra, 1000, nullptr);
        if ((stop.revents & CURL_WAIT_POLLIN) != 0) {
            curl_multi_remove_handle(multi.get(), handle);
            Say(result, kTarnwickHttpStopped, "stopped");
            return;
        }
    }
    CURLcode code = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) {
            code = message->data.result;
        }
    }
    curl_multi_remove_handle(multi.get(), handle);
    // Must come before the check of `code`: a body ended by on_body also leaves a write error
    // there, and would be reported as a failure.
    if (sink.stopped) {
        Say(result, kTarnwickHttpStopped, "stopped");
        return;
    }
    if (code != CURLE_OK) {
        // The error buffer has the detail, such as the host and port, but libcurl may leave it
        // empty; then the code's general text is used.
        Say(result, OutcomeOf(code), error[0] != '\0' ? error : curl_easy_strerror(code));
        return;
    }
    // A 401 or 500 is an answer as well, and the caller judges the status. Redirects are not
    // followed, so a 302 arrives here as itself.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result->status);
    result->outcome = kTarnwickHttpAnswered;
}
