#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

// A client of an HTTP server on loopback: bytes out, text in up to a marker.
class TcpClient {
public:
    // Connects to 127.0.0.1:`port`, from the loopback address `source`
    // (such as "127.0.0.2") when one is given. Throws std::runtime_error.
    explicit TcpClient(int port, const std::string& source = {});
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    void Send(const std::string& bytes);

    // What arrived up to and including the next `marker`, and when it had
    // (steady clock, ns). Throws when it does not come within `timeout`.
    struct Text {
        std::string text;
        std::int64_t received_ns = 0;
    };
    Text ReadThrough(const std::string& marker, std::chrono::milliseconds timeout);
    // The next `count` bytes, the same way.
    Text ReadCount(std::size_t count, std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace bench
