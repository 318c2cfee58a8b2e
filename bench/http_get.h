#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "bench/tcp_client.h"

namespace bench {

// One answer on a keep-alive connection.
struct HttpAnswer {
    std::string head;  // status line and headers, through the blank line
    std::string body;
    std::int64_t head_ns = 0;  // when the head was in (steady clock)
};

// Sends a GET of `path` on `client` and reads its answer, the body by its
// Content-Length. Throws ReadTimedOut (socket_reading.h) when it is not all
// in within `timeout`, std::runtime_error when it is not a 200.
HttpAnswer HttpGet(TcpClient& client, int port, const std::string& path,
                   std::chrono::milliseconds timeout);

}  // namespace bench
