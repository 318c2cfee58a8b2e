#include "tarnwickd/http/event_streams.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "recording_port.h"

namespace {

using tarnwickd::EventStreams;

class HttpEventStreams : public testing::Test {
protected:
    // What the stream has to send, as a connection would take it.
    std::string TakeAll(EventStreams::Stream& stream) {
        std::string text;
        char buffer[7];  // small, so that events come in pieces
        while (const std::size_t count = streams_.Take(stream, buffer, sizeof buffer)) {
            text.append(buffer, count);
        }
        return text;
    }

    testsupport::RecordingPort port_;
    relayops::CommandExecutor executor_{port_, 888};
    tarnwickd::EventLoop loop_;
    relayops::RelayNames names_ = {"PSU"};
    EventStreams streams_{loop_, executor_, names_, 2};
};

TEST_F(HttpEventStreams, AStreamOpensWithTheStateThenGetsEachLatchOnce) {
    port_.SetRegister(888, 0x01);
    int wakes = 0;
    EventStreams::Stream* stream = streams_.Open(0x01, [&] { ++wakes; });
    ASSERT_NE(stream, nullptr);
    const std::string opening = TakeAll(*stream);
    EXPECT_EQ(opening.rfind("retry: 1000\nevent: state\ndata: {", 0), 0u) << opening;
    EXPECT_NE(opening.find("\"byte\":1,"), std::string::npos);
    EXPECT_NE(opening.find("\"PSU\""), std::string::npos);
    EXPECT_TRUE(stream->sleeping);  // took everything: the connection sleeps

    executor_.Execute(relayops::SetByte{0x05}, relayops::CommandExecutor::Clock::now());
    EXPECT_EQ(wakes, 1);
    executor_.Execute(relayops::SwitchAll{false}, relayops::CommandExecutor::Clock::now());
    EXPECT_EQ(wakes, 1) << "a stream that is awake is not woken again";

    const std::string text = TakeAll(*stream);
    const std::string first = "event: latch\ndata: ";
    ASSERT_EQ(text.rfind(first, 0), 0u) << text;
    const std::size_t end = text.find("\n\n");
    const auto latch = nlohmann::json::parse(text.substr(first.size(), end - first.size()));
    EXPECT_EQ(latch["before"], 0x01);  // the board read back before the first latch
    EXPECT_EQ(latch["byte"], 0x05);
    EXPECT_EQ(text.find("\"before\":5,"), text.rfind("\"before\":"));
    EXPECT_NE(text.find("\"byte\":0,"), std::string::npos);
}

TEST_F(HttpEventStreams, TheMostStreamsAreBoundedAndAClosedOneFreesItsPlace) {
    EventStreams::Stream* first = streams_.Open(0, [] {});
    ASSERT_NE(streams_.Open(0, [] {}), nullptr);
    EXPECT_EQ(streams_.Open(0, [] {}), nullptr);
    streams_.Close(first);
    EXPECT_EQ(streams_.Count(), 1u);
    EXPECT_NE(streams_.Open(0, [] {}), nullptr);
}

TEST_F(HttpEventStreams, AClientThatReadsNothingIsEndedNotGrown) {
    EventStreams::Stream* stuck = streams_.Open(0, [] {});
    int latches = 0;
    while (!stuck->ended) {
        executor_.Execute(relayops::SwitchRelays{relayops::RelaySwitch::kToggle, 0x01},
                          relayops::CommandExecutor::Clock::now());
        ASSERT_LT(++latches, 1000);
    }
    EXPECT_LE(stuck->pending.size(), EventStreams::kLongestBacklog);
    EXPECT_GT(latches, 100);  // a burst a reading client would get through
}

TEST_F(HttpEventStreams, EndAllWakesTheSleepingStreams) {
    int wakes = 0;
    EventStreams::Stream* stream = streams_.Open(0, [&] { ++wakes; });
    TakeAll(*stream);
    streams_.EndAll();
    EXPECT_TRUE(stream->ended);
    EXPECT_EQ(wakes, 1);
}

}  // namespace
