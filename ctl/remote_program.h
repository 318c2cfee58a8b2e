#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace ctl {

// The program with --url (or TARNWICK_URL, `environment_url`, when --url
// is not given): the words read again with the remote service's relay
// names in place of the local board profile's, then the command run by
// that service over HTTP(S), with the output and exit codes ctl has on the
// bench. `environment_token` is TARNWICK_TOKEN. Returns the exit code.
int RunRemote(std::span<const std::string_view> words, const char* environment_url,
              const char* environment_token, std::ostream& out, std::ostream& err);

}  // namespace ctl
