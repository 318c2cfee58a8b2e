#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

// A client of the service's control socket: whole lines out, whole lines in.
class LineSocket {
public:
    // Connects to the Unix socket at `path`, trying until `timeout` passes
    // (the service may still be starting). Throws std::runtime_error.
    LineSocket(const std::string& path, std::chrono::seconds timeout);
    ~LineSocket();
    LineSocket(const LineSocket&) = delete;
    LineSocket& operator=(const LineSocket&) = delete;

    // Sends `line`, which ends in "\n".
    void Send(const std::string& line);

    // The next line, without its "\n", and when its last byte was read
    // (steady clock, ns). Throws when none comes within `timeout`.
    struct Line {
        std::string text;
        std::int64_t received_ns = 0;
    };
    Line Receive(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace bench
