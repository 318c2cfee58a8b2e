#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "tarnwickd/http/credentials.h"
#include "tarnwickd/http/listen_address.h"

namespace tarnwickd {

// The most that is read of a certificate or key file.
inline constexpr std::size_t kPemFileMaxBytes = 256 * 1024;

// The HTTP door's settings, and what ReadHttpFiles read from their files.
struct HttpOptions {
    std::optional<ListenAddress> listen;  // none: no HTTP door
    std::string users_file;
    std::string tokens_file;
    std::string cert_file;
    std::string key_file;
    // Names the door answers to beside loopback's and the machine's own.
    std::vector<std::string> hosts;
    // The metrics and the health are read without a login.
    bool metrics_public = false;

    std::vector<HttpUser> users;
    std::vector<HttpToken> tokens;
    std::string certificate_pem;
    std::string key_pem;
};

// Checks the settings together and reads their files. An address beyond
// this machine without users or tokens is refused, whatever else is set:
// anybody on the network could switch the relays.
std::optional<std::string> ReadHttpFiles(
    HttpOptions& options,
    const std::function<common::FileRead(const std::string&, std::size_t)>& read_file);

}  // namespace tarnwickd
