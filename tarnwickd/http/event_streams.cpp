#include "tarnwickd/http/event_streams.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "tarnwickd/http/router.h"

namespace tarnwickd {

namespace {

// The browser's EventSource tries again this long after a stream broke.
constexpr std::string_view kRetry = "retry: 1000\n";

// What the socket holds that its client has not taken yet.
std::size_t Unsent(int fd) {
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

// Whether the locks or the holders differ; the time left to a maximum
// on-time runs down by itself, and a client counts it down.
bool ClaimsDiffer(const relayops::RelayDetails& a, const relayops::RelayDetails& b) {
    for (std::size_t relay = 0; relay < a.size(); ++relay) {
        if (a[relay].lock != b[relay].lock || a[relay].held_by != b[relay].held_by) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string StateEvent(std::int32_t port_address, std::uint8_t byte,
                       const relayops::BoardProfile& profile, const relayops::RelayDetails& details,
                       const History* history) {
    return "event: state\ndata: " +
           WithBoardFacts(relayops::StatusJson(port_address, byte, profile.names, &details),
                          profile, history) +
           "\n\n";
}

std::string LatchEvent(std::int32_t port_address, const relayops::Latch& latch,
                       const relayops::BoardProfile& profile, const relayops::RelayDetails& details,
                       const History* history) {
    // {"before":4, then the status fields}: one object, so that a client
    // sees what changed without keeping the last state.
    const std::string status = WithBoardFacts(
        relayops::StatusJson(port_address, latch.after, profile.names, &details), profile, history);
    return "event: latch\ndata: {\"before\":" + std::to_string(latch.before) + "," +
           status.substr(1) + "\n\n";
}

EventStreams::EventStreams(EventLoop& loop, const CommandEntry& entry,
                           const relayops::BoardProfile& profile, std::size_t most_streams,
                           const History* history)
    : loop_(loop),
      entry_(entry),
      profile_(profile),
      most_streams_(most_streams),
      history_(history) {
    if (history_) {
        tell_latches_ = loop_.AddDefer([this] { TellLatches(); });
    }
    keep_alive_ = loop_.AddTimer([this] {
        Broadcast(": keep-alive\n\n");
        loop_.ArmAt(keep_alive_, EventLoop::Clock::now() + kKeepAlive);
    });
    loop_.ArmAt(keep_alive_, EventLoop::Clock::now() + kKeepAlive);
    claims_check_ = loop_.AddTimer([this] { CheckClaims(); });
}

EventStreams::~EventStreams() {
    loop_.Remove(keep_alive_);
    loop_.Remove(claims_check_);
    loop_.Remove(tell_latches_);
    for (const Stream& stream : streams_) {
        loop_.Remove(stream.hang_up_watch);
    }
}

EventStreams::Stream* EventStreams::Open(std::uint8_t byte, int fd, std::function<void()> wake) {
    if (streams_.size() >= most_streams_) {
        return nullptr;
    }
    const relayops::RelayDetails details = entry_.Details();
    if (streams_.empty()) {
        // Nobody has heard of older claims: the check starts from these.
        sent_ = details;
        loop_.ArmAt(claims_check_, EventLoop::Clock::now() + kClaimsCheck);
    }
    Stream& stream = streams_.emplace_back();
    stream.wake = std::move(wake);
    stream.fd = fd;
    stream.pending =
        std::string(kRetry) + StateEvent(entry_.PortAddress(), byte, profile_, details, history_);
    // Paused while the connection is awake: the library sees its hang-up then.
    stream.hang_up_watch = loop_.AddFd(fd, 0, [this, &stream](short) { HungUp(stream); });
    return &stream;
}

void EventStreams::Close(Stream* stream) {
    streams_.remove_if([this, stream](const Stream& open) {
        if (&open != stream) {
            return false;
        }
        loop_.Remove(open.hang_up_watch);
        return true;
    });
}

std::size_t EventStreams::Take(Stream& stream, char* buffer, std::size_t max) {
    const std::size_t count = std::min(max, stream.pending.size());
    std::memcpy(buffer, stream.pending.data(), count);
    stream.pending.erase(0, count);
    // An ended stream is finished by its caller, not put to sleep.
    if (count == 0 && !stream.sleeping && !stream.ended) {
        stream.sleeping = true;
        loop_.SetFdEvents(stream.hang_up_watch, POLLRDHUP);
    }
    return count;
}

void EventStreams::EndAll() {
    for (Stream& stream : streams_) {
        stream.ended = true;
        Wake(stream);
    }
}

void EventStreams::Latched(const relayops::Latch& latch) {
    if (streams_.empty()) {
        return;
    }
    if (history_) {
        untold_.push_back(latch);
        loop_.Defer(tell_latches_);
        return;
    }
    // The executor has taken the latch in by now: its details are those after it.
    sent_ = entry_.Details();
    Broadcast(LatchEvent(entry_.PortAddress(), latch, profile_, sent_));
}

void EventStreams::TellLatches() {
    sent_ = entry_.Details();
    for (const relayops::Latch& latch : std::exchange(untold_, {})) {
        Broadcast(LatchEvent(entry_.PortAddress(), latch, profile_, sent_, history_));
    }
}

void EventStreams::CheckClaims() {
    if (streams_.empty()) {
        return;  // armed again by the next stream
    }
    relayops::RelayDetails now = entry_.Details();
    if (ClaimsDiffer(now, sent_)) {
        sent_ = std::move(now);
        Broadcast(StateEvent(entry_.PortAddress(), entry_.RelayByte(), profile_, sent_, history_));
    }
    loop_.ArmAt(claims_check_, EventLoop::Clock::now() + kClaimsCheck);
}

void EventStreams::Append(Stream& stream, std::string_view text) {
    if (stream.ended) {
        return;
    }
    if (stream.pending.size() + text.size() + Unsent(stream.fd) > kLongestBacklog) {
        // Nobody to finish for: closed at once, not after the library has
        // waited for the client to take an ending.
        stream.ended = true;
        stream.gone = true;
        stream.dropped = true;
        stream.pending.clear();
    } else {
        stream.pending += text;
    }
    Wake(stream);
}

void EventStreams::Broadcast(std::string_view text) {
    for (Stream& stream : streams_) {
        Append(stream, text);
    }
}

void EventStreams::Wake(Stream& stream) {
    if (!stream.sleeping) {
        return;
    }
    stream.sleeping = false;
    loop_.SetFdEvents(stream.hang_up_watch, 0);
    stream.wake();
}

void EventStreams::HungUp(Stream& stream) {
    stream.gone = true;
    stream.ended = true;
    stream.pending.clear();
    Wake(stream);
}

}  // namespace tarnwickd
