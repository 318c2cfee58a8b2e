#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "relayops/board_profile.h"
#include "relayops/command_executor.h"
#include "relayops/relay_status.h"
#include "tarnwickd/command_entry.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/history.h"

namespace tarnwickd {

// The server-sent event streams of /api/v1/events: each opens with the
// board's state and then gets one event for every latch, whichever door
// caused it, each with the relays' details. A lock or a hold that comes or
// goes without a latch (a relay already in its held state) is sent as a
// state event once it is seen, which is within kClaimsCheck. A stream's text waits here until its
// connection takes it; a connection that has taken everything sleeps until Wake calls it up again.
// While it sleeps its socket is watched for the client hanging up, which
// the HTTP library does not notice on a sleeping connection: a stream whose
// client has gone is woken at once to be closed, and frees its place.
// Knows nothing of the HTTP library.
class EventStreams : public relayops::LatchListener {
public:
    // A client that falls this far behind is dropped rather than letting its
    // backlog grow without end: what waits here and what its socket has not
    // got rid of yet (the kernel's send queue grows to megabytes by itself).
    static constexpr std::size_t kLongestBacklog = 64 * 1024;
    // A comment line this often keeps proxies from closing a quiet stream.
    static constexpr std::chrono::seconds kKeepAlive{15};
    // How often the locks and holds are compared with those last sent.
    static constexpr std::chrono::seconds kClaimsCheck{1};

    struct Stream {
        std::string pending;
        bool sleeping = false;
        bool ended = false;    // nothing more to send: finish the stream
        bool gone = false;     // the client hung up: close without finishing
        bool dropped = false;  // gone because it fell kLongestBacklog behind
        int fd = -1;
        std::function<void()> wake;  // resumes the sleeping connection
        EventLoop::SourceId hang_up_watch = 0;
    };

    // `entry`, `profile` and `history` must outlive the streams; the
    // profile is read at each event. Add the streams to the entry's
    // listeners. With a history, each event says who switched each relay
    // last, and a latch is told once the loop's turn is done: the entry
    // records a command after its latch.
    EventStreams(EventLoop& loop, const CommandEntry& entry, const relayops::BoardProfile& profile,
                 std::size_t most_streams, const History* history = nullptr);
    ~EventStreams() override;
    EventStreams(const EventStreams&) = delete;
    EventStreams& operator=(const EventStreams&) = delete;

    // A stream that starts with the state `byte`, on the connection socket
    // `fd` (watched, never closed here); nullptr when the most streams are
    // open.
    Stream* Open(std::uint8_t byte, int fd, std::function<void()> wake);
    void Close(Stream* stream);

    // Copies at most `max` bytes of the stream's text to `buffer`. Zero when
    // there is none: the caller must then finish an ended stream, or else put
    // the connection to sleep, and Wake will come once there is.
    std::size_t Take(Stream& stream, char* buffer, std::size_t max);

    // Ends every stream, waking them so that they can finish: at shutdown.
    void EndAll();

    std::size_t Count() const { return streams_.size(); }

    void Latched(const relayops::Latch& latch) override;

private:
    void Append(Stream& stream, std::string_view text);
    void Broadcast(std::string_view text);
    void Wake(Stream& stream);
    void HungUp(Stream& stream);
    void CheckClaims();
    void TellLatches();

    EventLoop& loop_;
    const CommandEntry& entry_;
    const relayops::BoardProfile& profile_;
    std::size_t most_streams_;
    const History* history_;
    std::vector<relayops::Latch> untold_;  // latches waiting for their record
    EventLoop::SourceId tell_latches_ = 0;
    std::list<Stream> streams_;
    EventLoop::SourceId keep_alive_;
    EventLoop::SourceId claims_check_;  // armed while a stream is open
    relayops::RelayDetails sent_;       // the details the streams last got
};

// The event that opens a stream (and tells of a change of locks or holds),
// and the one of a latch, as SSE text.
std::string StateEvent(std::int32_t port_address, std::uint8_t byte,
                       const relayops::BoardProfile& profile, const relayops::RelayDetails& details,
                       const History* history = nullptr);
std::string LatchEvent(std::int32_t port_address, const relayops::Latch& latch,
                       const relayops::BoardProfile& profile, const relayops::RelayDetails& details,
                       const History* history = nullptr);

}  // namespace tarnwickd
