#include "tarnwickd/http/event_streams.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "recording_port.h"

namespace {

using tarnwickd::EventStreams;

class HttpEventStreams : public testing::Test {
protected:
    HttpEventStreams() {
        entry_.Attach(executor_);
        entry_.AddListener(streams_);
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, connection_), 0);
    }
    ~HttpEventStreams() override {
        close(connection_[0]);
        close(connection_[1]);
    }

    // What the stream has to send, as a connection would take it.
    std::string TakeAll(EventStreams::Stream& stream) {
        std::string text;
        char buffer[7];  // small, so that events come in pieces
        while (const std::size_t count = streams_.Take(stream, buffer, sizeof buffer)) {
            text.append(buffer, count);
        }
        return text;
    }

    EventStreams::Stream* Open(std::function<void()> wake = [] {}) {
        return streams_.Open(0, connection_[0], std::move(wake));
    }

    // Submits `command` and turns the loop until its latch is answered.
    void Latch(relayops::Command command) {
        std::optional<tarnwickd::Submission> answer;
        const auto submitted = entry_.Submit(
            command, {"test", "the test"},
            [&answer](const tarnwickd::Submission& submission) { answer = submission; });
        if (const auto* at_once = std::get_if<tarnwickd::Submission>(&submitted)) {
            answer = *at_once;
        }
        for (int turn = 0; turn < 100 && !answer; ++turn) {
            loop_.RunOnce(std::chrono::seconds(1));
        }
        ASSERT_TRUE(answer.has_value());
        ASSERT_FALSE(answer->refused);
    }

    testsupport::RecordingPort port_;
    tarnwickd::EventLoop loop_;
    relayops::CommandExecutor executor_{port_, 888, relayops::CommandExecutor::Strobe::kByCaller};
    std::ostringstream log_text_;
    tarnwickd::ServiceLog log_{log_text_, false};
    tarnwickd::CommandEntry entry_{loop_, log_};
    relayops::BoardProfile profile_{.names = {"PSU"}};
    EventStreams streams_{loop_, entry_, profile_, 2};
    int connection_[2] = {-1, -1};  // [0] the service's end, [1] the client's
};

TEST_F(HttpEventStreams, AStreamOpensWithTheStateThenGetsEachLatchOnce) {
    port_.SetRegister(888, 0x01);
    int wakes = 0;
    EventStreams::Stream* stream = streams_.Open(0x01, connection_[0], [&] { ++wakes; });
    ASSERT_NE(stream, nullptr);
    const std::string opening = TakeAll(*stream);
    EXPECT_EQ(opening.rfind("retry: 1000\nevent: state\ndata: {", 0), 0u) << opening;
    EXPECT_NE(opening.find("\"byte\":1,"), std::string::npos);
    EXPECT_NE(opening.find("\"PSU\""), std::string::npos);
    EXPECT_TRUE(stream->sleeping);  // took everything: the connection sleeps

    // A name or a length changed by a reload is in the next event.
    profile_.names[1] = "Fan";
    profile_.board_name = "Bench 7";
    profile_.rules[2].cycle = std::chrono::seconds(9);
    Latch(relayops::SetByte{0x05});
    EXPECT_EQ(wakes, 1);
    Latch(relayops::SwitchAll{false});
    EXPECT_EQ(wakes, 1) << "a stream that is awake is not woken again";

    const std::string text = TakeAll(*stream);
    const std::string first = "event: latch\ndata: ";
    ASSERT_EQ(text.rfind(first, 0), 0u) << text;
    const std::size_t end = text.find("\n\n");
    const auto latch = nlohmann::json::parse(text.substr(first.size(), end - first.size()));
    EXPECT_EQ(latch["before"], 0x01);  // the board read back before the first latch
    EXPECT_EQ(latch["byte"], 0x05);
    EXPECT_EQ(latch["names"][1], "Fan");
    EXPECT_EQ(latch["board"], "Bench 7");
    EXPECT_EQ(latch["cycle_lengths_ms"][2], 9000);
    EXPECT_EQ(latch["pulse_lengths_ms"][2], 1000);
    EXPECT_EQ(text.find("\"before\":5,"), text.rfind("\"before\":"));
    EXPECT_NE(text.find("\"byte\":0,"), std::string::npos);
}

TEST_F(HttpEventStreams, TheMostStreamsAreBoundedAndAClosedOneFreesItsPlace) {
    EventStreams::Stream* first = Open();
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(Open(), nullptr);
    streams_.Close(first);
    EXPECT_EQ(streams_.Count(), 1u);
    EXPECT_NE(Open(), nullptr);
}

TEST_F(HttpEventStreams, AClientThatReadsNothingIsEndedNotGrown) {
    EventStreams::Stream* stuck = Open();
    EventStreams::Stream* reading = Open();
    std::size_t longest = 0;  // the most the stuck stream held
    int latches = 0;
    while (!stuck->ended) {
        longest = std::max(longest, stuck->pending.size());
        Latch(relayops::SwitchRelays{relayops::RelaySwitch::kToggle, 0x01});
        TakeAll(*reading);
        ASSERT_LT(++latches, 1000);
    }
    EXPECT_LE(longest, EventStreams::kLongestBacklog);
    EXPECT_GT(longest, EventStreams::kLongestBacklog - 512) << "ended long before its limit";
    EXPECT_TRUE(stuck->pending.empty()) << "an ended stream keeps what it can never send";
    Latch(relayops::SetByte{0x00});
    EXPECT_TRUE(stuck->pending.empty());
    EXPECT_FALSE(reading->ended) << "a client that keeps up is not dropped";
    EXPECT_NE(TakeAll(*reading).find("\"byte\":0,"), std::string::npos);
}

// A TCP connection on loopback, the client's end reading nothing.
struct StalledTcp {
    StalledTcp() {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener, 1), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Small, so that the kernel takes little before the service's side queues.
        const int small = 4096;
        setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        service = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        close(listener);
        const int large = 1 << 20;
        setsockopt(service, SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
    }
    ~StalledTcp() {
        close(client);
        close(service);
    }
    // What the service's end holds unsent or unacknowledged.
    int Queued() const {
        int queued = 0;
        EXPECT_EQ(ioctl(service, SIOCOUTQ, &queued), 0);
        return queued;
    }
    int client = -1;
    int service = -1;
};

TEST_F(HttpEventStreams, WhatTheSocketHoldsCountsAsBehind) {
    // The library hands every event to the kernel at once, whose send queue
    // grows to megabytes for a client that reads nothing: the stream itself
    // never holds anything.
    StalledTcp stalled;
    EventStreams::Stream* stuck = streams_.Open(0, stalled.service, [] {});
    EventStreams::Stream* reading = Open();
    const std::string filler(1024, ':');
    while (stalled.Queued() < static_cast<int>(EventStreams::kLongestBacklog) - 1024) {
        ASSERT_EQ(send(stalled.service, filler.data(), filler.size(), MSG_NOSIGNAL), 1024);
    }
    TakeAll(*stuck);
    ASSERT_FALSE(stuck->ended);
    Latch(relayops::SetByte{0x01});
    EXPECT_FALSE(stuck->ended) << "dropped before it owed 64 KiB";
    while (!stuck->ended) {
        const std::string text = TakeAll(*stuck);
        ASSERT_EQ(send(stalled.service, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
        Latch(relayops::SwitchRelays{relayops::RelaySwitch::kToggle, 0x01});
        ASSERT_LE(stalled.Queued(), static_cast<int>(EventStreams::kLongestBacklog) + 1024);
    }
    EXPECT_TRUE(stuck->dropped);
    EXPECT_TRUE(stuck->gone) << "a dropped stream is closed, not finished";
    EXPECT_FALSE(reading->ended) << "a client that keeps up is not dropped";
}

TEST_F(HttpEventStreams, EndAllWakesTheSleepingStreams) {
    int wakes = 0;
    EventStreams::Stream* stream = Open([&] { ++wakes; });
    TakeAll(*stream);
    streams_.EndAll();
    EXPECT_TRUE(stream->ended);
    EXPECT_FALSE(stream->gone);
    EXPECT_EQ(wakes, 1);
}

TEST_F(HttpEventStreams, ASleepingStreamWhoseClientHangsUpIsWokenAtOnce) {
    int wakes = 0;
    EventStreams::Stream* stream = Open([&] { ++wakes; });
    TakeAll(*stream);
    ASSERT_TRUE(stream->sleeping);
    loop_.RunOnce(std::chrono::milliseconds(0));
    EXPECT_EQ(wakes, 0) << "woken while the client is still there";

    close(connection_[1]);
    connection_[1] = -1;
    for (int turn = 0; turn < 100 && wakes == 0; ++turn) {
        loop_.RunOnce(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(stream->gone);
    EXPECT_TRUE(stream->ended);
    streams_.Close(stream);
    EXPECT_EQ(streams_.Count(), 0u);
    loop_.RunOnce(std::chrono::milliseconds(0));  // its watch went with it
}

TEST_F(HttpEventStreams, AnAwakeStreamIsNotWatched) {
    // The library sees an awake connection's hang-up itself; a watch then
    // would wake a stream that is not asleep.
    int wakes = 0;
    EventStreams::Stream* stream = Open([&] { ++wakes; });
    close(connection_[1]);
    connection_[1] = -1;
    loop_.RunOnce(std::chrono::milliseconds(20));
    EXPECT_EQ(wakes, 0);
    EXPECT_FALSE(stream->gone);
}

}  // namespace
