#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ctl/http_transport_abi.h"

namespace ctl {

// Where a remote service is and how ctl logs in to it.
struct RemoteService {
    std::string url;         // its base, such as https://bench-07.lab:8443, without a path's "/"
    std::string shown;       // the URL as messages show it: without a user's password
    std::string token;       // the bearer token; empty for none
    std::string token_from;  // where the token came from, for the fix to a refused login
    std::string ca_file;     // empty: the system's CAs
};

struct HttpAnswer {
    int outcome = kTarnwickHttpFailed;  // a TarnwickHttpOutcome
    long status = 0;
    std::string body;     // unless streamed
    std::string message;  // the client's words for a failure
};

// ctl's HTTP client: the module that links libcurl, loaded on first use
// from the folder fixed at build time, never one from the environment.
class HttpClient {
public:
    // The module, or the error that names the package to install.
    static std::unique_ptr<HttpClient> Load(std::string& error);

    // GET or POST `path` ("/api/v1/status") of `service`; the body comes
    // back whole.
    HttpAnswer Call(const RemoteService& service, const char* method, std::string_view path,
                    std::string_view body = {}) const;

    // GET `path`, handing each piece of the body to `on_body` (false ends
    // it) until the stream ends or `stop_fd` is readable.
    HttpAnswer Stream(const RemoteService& service, std::string_view path, int stop_fd,
                      const std::function<bool(std::string_view)>& on_body) const;

private:
    explicit HttpClient(TarnwickHttpPerform perform) : perform_(perform) {}

    HttpAnswer Perform(TarnwickHttpCall& call) const;

    TarnwickHttpPerform perform_;
};

// How long a request may take in all.
inline constexpr std::chrono::seconds kHttpAnswerLimit{10};

}  // namespace ctl
