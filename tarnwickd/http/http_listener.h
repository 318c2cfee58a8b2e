#pragma once

#include <optional>
#include <string>
#include <variant>

#include "tarnwickd/http/listen_address.h"

namespace tarnwickd {

// What the HTTP door takes before libmicrohttpd serves: its listening
// socket, and the library's verdict on its certificate and key, each known
// before the loop turns.

// A socket bound to `listen` and listening, or errno's words for why not:
// the library's own bind would not say.
std::variant<int, std::string> ListeningSocket(const ListenAddress& listen);

// Whether the library takes the certificate and key (PEM); why not, if not.
// Touches no port.
std::optional<std::string> CheckTls(const std::string& certificate_pem, const std::string& key_pem);

}  // namespace tarnwickd
