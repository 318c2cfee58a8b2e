#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "relayops/command_executor.h"
#include "relayops/relay_status.h"
#include "tarnwickd/event_loop.h"

namespace tarnwickd {

// The server-sent event streams of /api/v1/events: each opens with the
// board's state and then gets one event for every latch the executor makes,
// whichever door caused it. A stream's text waits here until its connection
// takes it; a connection that has taken everything sleeps until Wake calls
// it up again. Knows nothing of the HTTP library.
class EventStreams : public relayops::LatchListener {
public:
    // A client that reads less than this behind is dropped rather than
    // letting its backlog grow without end.
    static constexpr std::size_t kLongestBacklog = 64 * 1024;
    // A comment line this often finds the streams whose client has gone and
    // keeps proxies from closing a quiet stream.
    static constexpr std::chrono::seconds kKeepAlive{15};

    struct Stream {
        std::string pending;
        bool sleeping = false;
        bool ended = false;          // the client is dropped: nothing more to send
        std::function<void()> wake;  // resumes the sleeping connection
    };

    // `executor` and `names` must outlive the streams; listens to the latches.
    EventStreams(EventLoop& loop, relayops::CommandExecutor& executor,
                 const relayops::RelayNames& names, std::size_t most_streams);
    ~EventStreams() override;
    EventStreams(const EventStreams&) = delete;
    EventStreams& operator=(const EventStreams&) = delete;

    // A stream that starts with the state `byte`; nullptr when the most
    // streams are open.
    Stream* Open(std::uint8_t byte, std::function<void()> wake);
    void Close(Stream* stream);

    // Copies at most `max` bytes of the stream's text to `buffer`. Zero when
    // there is none: the caller must then put the connection to sleep, and
    // Wake will come once there is.
    std::size_t Take(Stream& stream, char* buffer, std::size_t max);

    // Ends every stream, waking them so that they can finish: at shutdown.
    void EndAll();

    std::size_t Count() const { return streams_.size(); }

    void Latched(const relayops::Latch& latch) override;

private:
    void Append(Stream& stream, std::string_view text);
    void Broadcast(std::string_view text);

    EventLoop& loop_;
    relayops::CommandExecutor& executor_;
    const relayops::RelayNames& names_;
    std::size_t most_streams_;
    std::list<Stream> streams_;
    EventLoop::SourceId keep_alive_;
};

// The event that opens a stream, and the one of a latch, as SSE text.
std::string StateEvent(std::int32_t port_address, std::uint8_t byte,
                       const relayops::RelayNames& names);
std::string LatchEvent(std::int32_t port_address, const relayops::Latch& latch,
                       const relayops::RelayNames& names);

}  // namespace tarnwickd
