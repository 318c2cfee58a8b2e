#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace mqtttest {

// A client of the service's control socket as a test drives it: each wait
// ends on what arrives or on its timeout, never on a guess of how long the
// service takes.
class SocketClient {
public:
    // Connects to the socket at `path`; throws std::runtime_error when it
    // cannot.
    explicit SocketClient(const std::string& path);
    ~SocketClient();
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Writes all of `text`; false when the service has closed the connection.
    bool Send(std::string_view text);

    // The next line without its "\n"; nothing when none came within
    // `timeout` or the service closed the connection.
    std::optional<std::string> ReadLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Reads and drops everything until the service closes the connection;
    // false when it did not within `timeout`.
    bool WaitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Whether anything (a line, or the close) has arrived that was not read.
    bool HasInput();

    // Shuts down the sending side only, as socat and nc -q do after their
    // last line; the answers are still read.
    void ShutdownSending();

    void Close();

private:
    // Waits for input, at most `timeout`; false when nothing came.
    bool Readable(std::chrono::steady_clock::time_point deadline);
    // One read into the buffer; false at the end of the connection.
    bool Fill();

    int fd_ = -1;
    std::string buffered_;
    bool ended_ = false;
};

}  // namespace mqtttest
