#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwickd {

// One control socket client's end: its non-blocking descriptor (closed with
// the object), the request lines it has sent and the output it has not read
// yet. Never blocks; a client that has gone is noted, never an error.
class SocketConnection {
public:
    explicit SocketConnection(int fd);
    ~SocketConnection();
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    int Fd() const { return fd_; }

    // Reads what has arrived, unless a line is already waiting: a client that
    // sends faster than it is served waits in the kernel's buffer, not in the
    // service's memory.
    void Read();
    // The client will send nothing more (it shut down its end, or it has gone).
    bool InputEnded() const { return input_ended_; }

    // One request line, without its "\n"; at the end of the input whatever
    // is left counts as the last line. `too_long` when the line would not
    // fit protocol::kLongestRequestLine, and then nothing more is read.
    struct Line {
        std::string text;
        bool too_long = false;
    };
    bool HasLine() const;
    std::optional<Line> TakeLine();

    // Queues `text` and sends at once what the client takes; nothing once
    // the client has gone.
    void Send(std::string_view text);
    // Sends what is queued, as far as the client takes it.
    void Flush();
    std::size_t Unsent() const { return output_.size(); }

    // The client reads nothing more: it closed, or a send failed.
    void PeerClosed();
    bool OutputGone() const { return output_gone_; }

private:
    int fd_;
    std::string input_;
    bool input_ended_ = false;
    std::string output_;  // not sent yet
    bool output_gone_ = false;
};

}  // namespace tarnwickd
