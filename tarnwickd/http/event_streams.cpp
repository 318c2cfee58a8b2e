#include "tarnwickd/http/event_streams.h"

#include <algorithm>
#include <cstring>

namespace tarnwickd {

namespace {

// The browser's EventSource tries again this long after a stream broke.
constexpr std::string_view kRetry = "retry: 1000\n";

}  // namespace

std::string StateEvent(std::int32_t port_address, std::uint8_t byte,
                       const relayops::RelayNames& names) {
    return "event: state\ndata: " + relayops::StatusJson(port_address, byte, names) + "\n\n";
}

std::string LatchEvent(std::int32_t port_address, const relayops::Latch& latch,
                       const relayops::RelayNames& names) {
    // {"before":4, then the status fields}: one object, so that a client
    // sees what changed without keeping the last state.
    const std::string status = relayops::StatusJson(port_address, latch.after, names);
    return "event: latch\ndata: {\"before\":" + std::to_string(latch.before) + "," +
           status.substr(1) + "\n\n";
}

EventStreams::EventStreams(EventLoop& loop, relayops::CommandExecutor& executor,
                           const relayops::RelayNames& names, std::size_t most_streams)
    : loop_(loop), executor_(executor), names_(names), most_streams_(most_streams) {
    keep_alive_ = loop_.AddTimer([this] {
        Broadcast(": keep-alive\n\n");
        loop_.ArmAt(keep_alive_, EventLoop::Clock::now() + kKeepAlive);
    });
    loop_.ArmAt(keep_alive_, EventLoop::Clock::now() + kKeepAlive);
    executor_.AddListener(*this);
}

EventStreams::~EventStreams() {
    loop_.Remove(keep_alive_);
}

EventStreams::Stream* EventStreams::Open(std::uint8_t byte, std::function<void()> wake) {
    if (streams_.size() >= most_streams_) {
        return nullptr;
    }
    Stream& stream = streams_.emplace_back();
    stream.wake = std::move(wake);
    stream.pending = std::string(kRetry) + StateEvent(executor_.PortAddress(), byte, names_);
    return &stream;
}

void EventStreams::Close(Stream* stream) {
    streams_.remove_if([stream](const Stream& open) { return &open == stream; });
}

std::size_t EventStreams::Take(Stream& stream, char* buffer, std::size_t max) {
    const std::size_t count = std::min(max, stream.pending.size());
    std::memcpy(buffer, stream.pending.data(), count);
    stream.pending.erase(0, count);
    stream.sleeping = count == 0;
    return count;
}

void EventStreams::EndAll() {
    for (Stream& stream : streams_) {
        stream.ended = true;
        if (stream.sleeping) {
            stream.sleeping = false;
            stream.wake();
        }
    }
}

void EventStreams::Latched(const relayops::Latch& latch) {
    Broadcast(LatchEvent(executor_.PortAddress(), latch, names_));
}

void EventStreams::Append(Stream& stream, std::string_view text) {
    if (stream.ended) {
        return;
    }
    if (stream.pending.size() + text.size() > kLongestBacklog) {
        stream.ended = true;
        stream.pending.clear();
    } else {
        stream.pending += text;
    }
    if (stream.sleeping) {
        stream.sleeping = false;
        stream.wake();
    }
}

void EventStreams::Broadcast(std::string_view text) {
    for (Stream& stream : streams_) {
        Append(stream, text);
    }
}

}  // namespace tarnwickd
