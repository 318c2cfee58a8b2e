#pragma once

#include <optional>
#include <string>

#include "ctl/command_line.h"
#include "ctl/http_client.h"

namespace ctl {

// The remote service the options name (--url, else `environment_url`), with
// the token of --token-file, else `environment_token`; or why ctl may not
// go to it, with its exit code (a URL ctl cannot use is a usage error).
struct RemoteSetup {
    std::optional<RemoteService> service;
    std::string error;
    int exit_code = 0;
};
RemoteSetup SetUpRemote(const Options& options, const char* environment_url,
                        const char* environment_token);

// What went wrong with a request that got no answer, or an answer ctl did
// not want (`answer.status` then not 2xx), with the fix where there is one.
std::string RequestFailure(const RemoteService& service, const HttpAnswer& answer);

}  // namespace ctl
