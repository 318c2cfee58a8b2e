// The order in which a real tarnwickd latches what its clients queue: a due
// pulse's end first, then the clients in turn; a status at once; a command
// whose client hung up, or whose wait passed, never. Judged by the order of
// the trace's latches and the answers, never by their times.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "service_run.h"
#include "socket_client.h"

namespace {

using mqtttest::Eventually;
using mqtttest::ServiceRun;
using mqtttest::SocketClient;
using nlohmann::json;
using std::chrono::seconds;

class LatchTurnsTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(run_.Path("sockets"));
        run_.Start();
    }

    std::unique_ptr<SocketClient> Client() const {
        return std::make_unique<SocketClient>(run_.SocketPath());
    }

    static json Next(SocketClient& client) {
        const std::optional<std::string> line = client.ReadLine(seconds(30));
        return line ? json::parse(*line) : json();
    }

    // `count` clients, each with one "on" of `relay` sent: a backlog of
    // latches, each a strobe long.
    std::vector<std::unique_ptr<SocketClient>> Backlog(int count, int relay) const {
        std::vector<std::unique_ptr<SocketClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(Client());
            EXPECT_TRUE(clients.back()->Send(R"({"command":"toggle","relays":[)" +
                                             std::to_string(relay) + "]}\n"));
        }
        return clients;
    }

    static void AllAnswered(std::vector<std::unique_ptr<SocketClient>>& clients) {
        for (const auto& client : clients) {
            EXPECT_EQ(Next(*client).value("ok", false), true);
        }
    }

    ServiceRun run_;
};

TEST_F(LatchTurnsTest, APulsesEndIsLatchedBeforeTheCommandsQueuedDuringIt) {
    const auto pulser = Client();
    ASSERT_TRUE(pulser->Send(R"({"command":"pulse","relay":1,"ms":300})"
                             "\n"));
    ASSERT_EQ(Next(*pulser).value("ok", false), true);
    // Twenty latches take a second: far more than the pulse has left.
    auto backlog = Backlog(20, 8);
    AllAnswered(backlog);
    ASSERT_TRUE(Eventually([&] { return run_.DataWrites().size() == 22; }, seconds(10)));
    const auto writes = run_.DataWrites();
    std::size_t restore = 0;
    for (std::size_t i = 1; i < writes.size(); ++i) {
        if ((writes[i].second & 0x01) == 0 && restore == 0) {
            restore = i;
        }
    }
    ASSERT_NE(restore, 0U) << "the pulse was never restored";
    EXPECT_LT(restore, 12U) << "the pulse's end waited behind the queued commands";
    // The loop serves meanwhile, but no strobe is cut short.
    const std::vector<long> widths = run_.StrobeWidths();
    ASSERT_GE(widths.size(), 22U);
    for (const long width : widths) {
        EXPECT_GE(width, 50'000) << "a strobe shorter than 50 ms";
    }
    EXPECT_NE(run_.Log().find("end of the pulse on relay 1"), std::string::npos) << run_.Log();
}

TEST_F(LatchTurnsTest, AStatusIsAnsweredBeforeTheLatchesOtherClientsQueued) {
    auto backlog = Backlog(20, 2);
    const auto asker = Client();
    ASSERT_TRUE(asker->Send(R"({"command":"status"})"
                            "\n"));
    EXPECT_EQ(Next(*asker).value("ok", false), true);
    EXPECT_LT(run_.Latches(), 20) << "the status waited for the backlog";
    AllAnswered(backlog);
}

TEST_F(LatchTurnsTest, AClientThatHangsUpBeforeItsTurnHasItsCommandDroppedAndOneThatHalfClosesNot) {
    auto backlog = Backlog(10, 2);
    {
        const auto leaver = Client();
        ASSERT_TRUE(leaver->Send(R"({"command":"on","relays":[7],"place":true})"
                                 "\n"));
        ASSERT_EQ(Next(*leaver).value("event", ""), "queued");
    }
    // socat and nc -q shut down their sending side after their last line,
    // then read the answer.
    const auto half_closed = Client();
    ASSERT_TRUE(half_closed->Send(R"({"command":"on","relays":[6]})"
                                  "\n"));
    half_closed->ShutdownSending();
    EXPECT_EQ(Next(*half_closed).value("ok", false), true);
    AllAnswered(backlog);
    ASSERT_TRUE(run_.WaitForLog("on 7: dropped, its client hung up before its turn")) << run_.Log();
    for (const auto& [time, byte] : run_.DataWrites()) {
        EXPECT_EQ(byte & 0x40, 0) << "the command of a client that hung up was latched";
    }
    EXPECT_EQ(run_.Latched() & 0x20, 0x20);
}

TEST_F(LatchTurnsTest, ACommandWhoseWaitPassesIsAnsweredAndNeverLatched) {
    auto backlog = Backlog(10, 2);
    const auto hurried = Client();
    ASSERT_TRUE(hurried->Send(R"({"command":"on","relays":[5],"wait_ms":100,"place":true,"id":7})"
                              "\n"));
    json line = Next(*hurried);
    EXPECT_EQ(line.value("event", ""), "queued");
    EXPECT_GT(line.value("place", 0), 1);
    while (line.value("event", "") == "queued") {
        line = Next(*hurried);
    }
    EXPECT_EQ(line.value("ok", true), false);
    EXPECT_EQ(line.value("id", 0), 7);
    EXPECT_NE(line.value("error", "").find("its turn did not come"), std::string::npos) << line;
    AllAnswered(backlog);
    for (const auto& [time, byte] : run_.DataWrites()) {
        EXPECT_EQ(byte & 0x10, 0) << "a command dropped for its wait was latched";
    }
}

}  // namespace
