// tarnwickd's control socket as a real process serves it, on the simulated
// board kept in a file (which proves each latch) with LPTIO_TRACE, its
// socket in a folder of the test's own; with a real Mosquitto where MQTT
// takes part.
#include <grp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "service_run.h"
#include "socket_client.h"
#include "test_broker.h"
#include "test_client.h"

namespace {

using mqtttest::ChildProcess;
using mqtttest::Eventually;
using mqtttest::ServiceRun;
using mqtttest::SocketClient;
using mqtttest::TestBroker;
using mqtttest::TestClient;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// What the board file says of the board on $378.
struct Board {
    int latched = -1;
    long latches = -1;
};

// A socket bound at `path` and, when `listening`, answering there.
int SocketAt(const std::string& path, bool listening) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    if (listening) {
        EXPECT_EQ(listen(fd, 8), 0);
    }
    return fd;
}

class ControlSocketTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(SocketFolder()); }

    void TearDown() override { service_.reset(); }

    std::string SocketFolder() const { return run_.Path("sockets"); }
    std::string SocketPath() const { return run_.SocketPath(); }

    std::unique_ptr<ChildProcess> Service(
        const std::vector<std::string>& extra = {},
        const std::map<std::string, std::string>& environment = {}) const {
        return run_.Launch(extra, environment);
    }

    // Starts the service and waits until its socket takes clients.
    void Start(const std::vector<std::string>& extra = {}) {
        service_ = Service(extra);
        ASSERT_TRUE(WaitForLog("control socket: listening on " + SocketPath())) << Log();
    }

    std::string Log() const { return run_.Log(); }

    bool WaitForLog(const std::string& text, milliseconds timeout = seconds(10)) const {
        return run_.WaitForLog(text, timeout);
    }

    Board BoardOf378() const { return {run_.Latched(), run_.Latched() < 0 ? -1 : run_.Latches()}; }

    std::vector<std::pair<long, int>> DataWrites() const { return run_.DataWrites(); }

    std::unique_ptr<SocketClient> Client() const {
        return std::make_unique<SocketClient>(SocketPath());
    }

    // The next line from the service as JSON, null when none came.
    static json Next(SocketClient& client, milliseconds timeout = seconds(10)) {
        const std::optional<std::string> line = client.ReadLine(timeout);
        return line ? json::parse(*line) : json();
    }

    static json Ask(SocketClient& client, const std::string& request) {
        EXPECT_TRUE(client.Send(request + "\n")) << request;
        return Next(client);
    }

    ServiceRun run_;
    const std::string& folder_ = run_.Folder();
    std::unique_ptr<ChildProcess> service_;
};

struct CommandCase {
    std::string request;
    int byte;      // in the answer and on the board afterwards
    bool latches;  // one latch, or none
    std::optional<int> pulse_ms;
};

TEST_F(ControlSocketTest, EveryCommandLatchesWhatItSaysOnTheBoard) {
    // The control register is set up at the start, so that each command
    // below counts its own latches only.
    Start({"--start-state", "off"});
    const auto client = Client();
    const CommandCase cases[] = {
        {R"({"command":"status"})", 0x00, false, {}},
        {R"({"command":"on","relays":[1,3],"id":"x-1"})", 0x05, true, {}},
        {R"({"command":"off","relays":[1]})", 0x04, true, {}},
        {R"({"command":"toggle","relays":[2,3]})", 0x02, true, {}},
        {R"({"command":"set","byte":165})", 0xA5, true, {}},
        {R"({"command":"all","on":true})", 0xFF, true, {}},
        {R"({"command":"all","on":false})", 0x00, true, {}},
        {R"({"command":"pulse","relay":4,"ms":3600000})", 0x08, true, 3600000},
        {R"({"command":"status"})", 0x08, false, {}},
        // Nothing to end: no latch.
        {R"({"command":"end-pulse","relay":5})", 0x08, false, {}},
    };
    for (const CommandCase& c : cases) {
        const long latches_before = std::max(BoardOf378().latches, 0L);
        const json answer = Ask(*client, c.request);
        ASSERT_TRUE(answer.is_object()) << c.request << "\n" << Log();
        EXPECT_EQ(answer.value("ok", false), true) << answer;
        EXPECT_EQ(answer.value("byte", -1), c.byte) << c.request;
        EXPECT_EQ(answer.value("port", ""), "$378") << c.request;
        EXPECT_EQ(answer.contains("pulse_ms"), c.pulse_ms.has_value()) << answer;
        if (c.pulse_ms) {
            EXPECT_EQ(answer.value("pulse_ms", 0), *c.pulse_ms);
        }
        const Board board = BoardOf378();
        EXPECT_EQ(board.latched, c.byte) << c.request;
        EXPECT_EQ(board.latches, latches_before + (c.latches ? 1 : 0)) << c.request;
    }
    // The pulse's end comes before the answer of the request that ended it.
    ASSERT_TRUE(client->Send(R"({"command":"end-pulse","relay":4,"id":7})"
                             "\n"));
    const json ended = Next(*client);
    EXPECT_EQ(ended.value("event", ""), "pulse-ended") << ended;
    EXPECT_EQ(ended.value("relay", 0), 4) << ended;
    EXPECT_EQ(ended.value("byte", -1), 0) << ended;
    const json answer = Next(*client);
    EXPECT_EQ(answer.value("ok", false), true) << answer;
    EXPECT_EQ(answer.value("id", 0), 7) << answer;
    EXPECT_EQ(BoardOf378().latched, 0x00);
    // One line per command, with who sent it as the kernel says.
    EXPECT_NE(Log().find("socket pid "), std::string::npos) << Log();
    EXPECT_NE(Log().find(" uid " + std::to_string(getuid()) + " gid "), std::string::npos) << Log();
    EXPECT_NE(Log().find(": set 165: latched 0xA5\n"), std::string::npos) << Log();
}

TEST_F(ControlSocketTest, TheSocketIsOnlyForItsGroupFromTheStartAndGoesAtTheEnd) {
    Start();
    struct stat folder {};
    ASSERT_EQ(stat(SocketFolder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u) << "the folder was made for clients to reach";
    struct stat made {};
    ASSERT_EQ(lstat(SocketPath().c_str(), &made), 0);
    EXPECT_TRUE(S_ISSOCK(made.st_mode));
    EXPECT_EQ(made.st_mode & 07777, 0660u);
    const group* lp = getgrnam("lp");
    EXPECT_EQ(made.st_gid, lp ? lp->gr_gid : getegid());
    EXPECT_EQ(Log().find("cannot give"), std::string::npos) << Log();

    service_->Signal(SIGTERM);
    ASSERT_EQ(service_->WaitForExit(seconds(10)), 0) << Log();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(SocketPath())));
}

TEST_F(ControlSocketTest, AStaleSocketIsReplaced) {
    std::filesystem::create_directory(SocketFolder());
    // Bound and closed: what a service killed with SIGKILL leaves.
    close(SocketAt(SocketPath(), true));
    ASSERT_TRUE(std::filesystem::is_socket(SocketPath()));
    Start();
    EXPECT_NE(Log().find("control socket: replaced the stale " + SocketPath()), std::string::npos)
        << Log();
    const auto client = Client();
    EXPECT_EQ(Ask(*client, R"({"command":"on","relays":[8]})").value("byte", -1), 0x80) << Log();
}

struct BlockedStart {
    const char* what;
    std::function<void()> set_up;
    std::string socket_folder;
    int exit_code;
    std::string message;
    std::function<void()> check_left;  // what must still be there
};

TEST_F(ControlSocketTest, APathThatCannotBeServedStopsTheStartBeforeAnyLatch) {
    const std::string kFolderHint = "; set TARNWICK_SOCKET_DIR to a folder the service may use";
    const std::string plain = folder_ + "/plain";
    std::ofstream(plain) << "a file\n";
    int other_service = -1;
    const BlockedStart cases[] = {
        {"another service answers", [&] { other_service = SocketAt(SocketPath(), true); },
         SocketFolder(), 1, "another service serves port $378: it answers on " + SocketPath(),
         [&] { EXPECT_NO_THROW(SocketClient{SocketPath()}) << "the other's socket was taken"; }},
        {"a file that is no socket", [&] { std::ofstream(SocketPath()) << "keep me\n"; },
         SocketFolder(), 78,
         SocketPath() + " is there and is not a socket, so it is left alone: remove it" +
             kFolderHint,
         [&] { EXPECT_EQ(mqtttest::ReadFile(SocketPath()), "keep me\n"); }},
        {"a folder that is a file", [] {}, plain, 78,
         "the control socket folder " + plain + " is not a folder" + kFolderHint,
         [&] { EXPECT_EQ(mqtttest::ReadFile(plain), "a file\n"); }},
        {"a folder in a missing folder", [] {}, folder_ + "/none/such", 78,
         "cannot create the control socket folder " + folder_ +
             "/none/such: No such file or directory" + kFolderHint,
         [] {}},
    };
    for (const BlockedStart& c : cases) {
        std::filesystem::remove_all(SocketFolder());
        std::filesystem::create_directory(SocketFolder());
        c.set_up();
        const std::unique_ptr<ChildProcess> service =
            Service({"--start-state", "off"}, {{"TARNWICK_SOCKET_DIR", c.socket_folder}});
        EXPECT_EQ(service->WaitForExit(seconds(10)), c.exit_code) << c.what << "\n" << Log();
        EXPECT_NE(Log().find("tarnwickd: " + c.message + "\n"), std::string::npos) << c.what << "\n"
                                                                                   << Log();
        EXPECT_LE(BoardOf378().latches, 0) << c.what << ": the board was latched";
        c.check_left();
        std::filesystem::remove(folder_ + "/service.log");
    }
    close(other_service);
}

TEST_F(ControlSocketTest, AWatcherSeesEveryLatchWhicheverDoorMadeIt) {
    TestBroker broker(folder_);
    broker.Start();
    TestClient mqtt(broker.Port());
    mqtt.Subscribe("tarnwick/bench/#");
    Start({"--broker", broker.Url(), "--board", "bench"});
    ASSERT_TRUE(mqtt.WaitForLast("tarnwick/bench/availability", "online")) << Log();
    const auto watcher = Client();
    const auto other = Client();
    EXPECT_EQ(Ask(*watcher, R"({"command":"watch"})").value("byte", -1), 0);
    const auto expect_latch = [&](int before, int after, const char* made_by) {
        const json latch = Next(*watcher);
        EXPECT_EQ(latch.value("event", ""), "latch") << made_by << ": " << latch;
        EXPECT_EQ(latch.value("before", -1), before) << made_by << ": " << latch;
        EXPECT_EQ(latch.value("byte", -1), after) << made_by << ": " << latch;
    };

    EXPECT_EQ(Ask(*other, R"({"command":"on","relays":[2]})").value("byte", -1), 0x02);
    expect_latch(0x00, 0x02, "another client");
    // The socket's command reaches MQTT too.
    EXPECT_TRUE(mqtt.WaitForLast("tarnwick/bench/relay/2/state", "ON")) << Log();

    mqtt.Publish("tarnwick/bench/relay/5/set", "ON");
    expect_latch(0x02, 0x12, "MQTT");

    const json pulse = Ask(*other, R"({"command":"pulse","relay":1,"ms":200})");
    EXPECT_EQ(pulse.value("pulse_ms", 0), 200) << pulse;
    expect_latch(0x12, 0x13, "the pulse");
    expect_latch(0x13, 0x12, "the pulse's restore");
    const json ended = Next(*other);
    EXPECT_EQ(ended.value("event", ""), "pulse-ended") << ended;
    EXPECT_EQ(ended.value("byte", -1), 0x12) << ended;
    EXPECT_TRUE(mqtt.WaitForLast("tarnwick/bench/relay/1/state", "OFF")) << Log();
    EXPECT_FALSE(watcher->HasInput()) << "a latch line too many";
}

TEST_F(ControlSocketTest, APulseThatANewerCommandTakesOverEndsForItsClient) {
    Start();
    const auto pulsing = Client();
    const auto other = Client();
    EXPECT_EQ(Ask(*pulsing, R"({"command":"pulse","relay":3,"ms":3600000})").value("byte", -1),
              0x04);
    EXPECT_EQ(Ask(*other, R"({"command":"set","byte":6})").value("byte", -1), 0x06);
    const json ended = Next(*pulsing);
    EXPECT_EQ(ended.value("event", ""), "pulse-ended") << ended;
    EXPECT_EQ(ended.value("relay", 0), 3) << ended;
    EXPECT_EQ(ended.value("byte", -1), 0x06) << "the newer command's byte stays: " << ended;
    EXPECT_EQ(BoardOf378().latched, 0x06);
}

TEST_F(ControlSocketTest, WithoutABrokerTheSocketServesAlone) {
    Start({"--start-state", "off"});
    EXPECT_NE(Log().find("no broker configured: serving without MQTT"), std::string::npos) << Log();
    const auto client = Client();
    EXPECT_EQ(Ask(*client, R"({"command":"on","relays":[6]})").value("byte", -1), 0x20);
    EXPECT_EQ(BoardOf378().latched, 0x20);
    service_->Signal(SIGTERM);
    ASSERT_EQ(service_->WaitForExit(seconds(10)), 0) << Log();
    EXPECT_NE(Log().find("stopping on signal 15 (Terminated)\n"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("connect"), std::string::npos) << "an MQTT link:\n" << Log();
}

TEST_F(ControlSocketTest, RemovingDiscoveryWithoutABrokerSaysItNeedsOne) {
    const std::unique_ptr<ChildProcess> removal = Service({"--remove-discovery"});
    EXPECT_EQ(removal->WaitForExit(seconds(10)), 78) << Log();
    EXPECT_NE(Log().find("tarnwickd: --remove-discovery needs a broker: give --broker URL, or "
                         "broker = URL in the config file"),
              std::string::npos)
        << Log();
}

TEST_F(ControlSocketTest, BadRequestsAreAnsweredInOrderAndOnlyAnOverlongLineCloses) {
    Start();
    const auto client = Client();
    const auto other = Client();
    ASSERT_TRUE(
        client->Send("not json\n"
                     R"({"command":"reboot","id":1})"
                     "\n"
                     R"({"command":"status"})"
                     "\n"
                     R"({"command":"on","relays":[9]})"
                     "\n"
                     R"({"command":"on","relays":[7]})"
                     "\n"));
    const json not_json = Next(*client);
    EXPECT_TRUE(not_json.value("error", "").starts_with("the request is not JSON")) << not_json;
    const json unknown = Next(*client);
    EXPECT_EQ(unknown.value("id", 0), 1) << unknown;
    EXPECT_TRUE(unknown.value("error", "").starts_with(R"(unknown command "reboot")")) << unknown;
    EXPECT_EQ(Next(*client).value("ok", false), true);
    const json no_relay = Next(*client);
    EXPECT_EQ(no_relay.value("ok", true), false) << no_relay;
    EXPECT_EQ(Next(*client).value("byte", -1), 0x40) << "the connection stayed";

    ASSERT_TRUE(client->Send(std::string(5000, 'x') + "\n"));
    const json too_long = Next(*client);
    EXPECT_EQ(too_long.value("error", ""),
              "the request line is longer than 4096 bytes with its newline")
        << too_long;
    EXPECT_TRUE(client->WaitForClose()) << Log();
    EXPECT_TRUE(WaitForLog(": a request line over 4096 bytes\n")) << Log();
    EXPECT_EQ(Ask(*other, R"({"command":"status"})").value("byte", -1), 0x40);
}

TEST_F(ControlSocketTest, SilentClientsHoldUpNobodyAndAreClosedAfterTenSeconds) {
    Start();
    const Clock::time_point connected = Clock::now();
    const auto silent = Client();
    const auto halfway = Client();
    const auto watcher = Client();
    ASSERT_TRUE(halfway->Send(R"({"command":"sta)"));
    EXPECT_EQ(Ask(*watcher, R"({"command":"watch"})").value("ok", false), true);
    const auto served = Client();
    EXPECT_EQ(Ask(*served, R"({"command":"status"})").value("ok", false), true);
    EXPECT_FALSE(silent->HasInput()) << "closed before its time";

    for (SocketClient* quiet : {silent.get(), halfway.get()}) {
        const json closing = Next(*quiet, seconds(20));
        EXPECT_EQ(closing.value("error", ""), "no request line within 10 s") << closing;
        EXPECT_TRUE(quiet->WaitForClose());
        EXPECT_GE(Clock::now() - connected, seconds(10));
    }
    EXPECT_TRUE(WaitForLog(": no request line within 10 s\n")) << Log();
    // Watching is not silence.
    EXPECT_EQ(Ask(*watcher, R"({"command":"status"})").value("ok", false), true);
}

TEST_F(ControlSocketTest, AClientThatReadsNothingIsDroppedWhileTheOthersAreServed) {
    // Long names make long lines, so that the kernel's buffer and the
    // service's fill after a few dozen latches.
    std::ofstream profile(folder_ + "/board.conf");
    for (int relay = 1; relay <= 8; ++relay) {
        profile << "relay." << relay << " = Relay " << relay << " " << std::string(1000, 'n')
                << "\n";
    }
    profile.close();
    Start();
    const auto reads_nothing = Client();
    EXPECT_EQ(Ask(*reads_nothing, R"({"command":"watch"})").value("ok", false), true);
    const auto flooding = Client();
    const std::string dropped = "more than 64 KiB of output unread";
    for (int toggle = 0; toggle < 400 && Log().find(dropped) == std::string::npos; ++toggle) {
        ASSERT_EQ(Ask(*flooding, R"({"command":"toggle","relays":[1]})").value("ok", false), true)
            << Log();
    }
    ASSERT_NE(Log().find(dropped), std::string::npos) << Log();
    EXPECT_EQ(Ask(*flooding, R"({"command":"status"})").value("ok", false), true);
    const auto later = Client();
    EXPECT_EQ(Ask(*later, R"({"command":"status"})").value("ok", false), true);
    EXPECT_TRUE(reads_nothing->WaitForClose()) << "still connected";
}

TEST_F(ControlSocketTest, AFullHouseOfClientsIsAnsweredAndOneMoreIsTurnedAway) {
    Start();
    constexpr std::size_t kMostClients = 512;
    std::vector<std::unique_ptr<SocketClient>> clients;
    for (std::size_t i = 0; i < kMostClients; ++i) {
        clients.push_back(Client());
    }
    for (const auto& client : clients) {
        ASSERT_TRUE(client->Send(R"({"command":"status"})"
                                 "\n"));
    }
    for (std::size_t i = 0; i < clients.size(); ++i) {
        ASSERT_EQ(Next(*clients[i]).value("ok", false), true) << "client " << i << "\n" << Log();
    }
    const auto one_more = Client();
    EXPECT_EQ(Next(*one_more).value("error", ""),
              "512 clients are connected already: try again later");
    EXPECT_TRUE(one_more->WaitForClose());
    EXPECT_TRUE(WaitForLog(": 512 clients are connected already\n")) << Log();
    EXPECT_EQ(Ask(*clients.back(), R"({"command":"status"})").value("ok", false), true);
}

TEST_F(ControlSocketTest, WatchersLeaveRoomForClientsThatSwitch) {
    Start();
    constexpr std::size_t kMostWatchers = 448;
    std::vector<std::unique_ptr<SocketClient>> watchers;
    for (std::size_t i = 0; i < kMostWatchers; ++i) {
        watchers.push_back(Client());
        ASSERT_EQ(Ask(*watchers.back(), R"({"command":"watch"})").value("ok", false), true)
            << "watcher " << i;
    }
    const auto one_more = Client();
    EXPECT_EQ(Ask(*one_more, R"({"command":"watch","id":1})").value("error", ""),
              "448 clients watch already: try again later");
    // It stays connected, and may switch like any client.
    EXPECT_EQ(Ask(*one_more, R"({"command":"on","relays":[4]})").value("byte", -1), 0x08);
    const auto switcher = Client();
    EXPECT_EQ(Ask(*switcher, R"({"command":"off","relays":[4]})").value("byte", -1), 0x00);
    EXPECT_EQ(Next(*watchers.front()).value("event", ""), "latch");
}

TEST_F(ControlSocketTest, AClientThatVanishesMidPulseLeavesThePulseToTheService) {
    Start();
    {
        const auto client = Client();
        EXPECT_EQ(Ask(*client, R"({"command":"pulse","relay":6,"ms":1500})").value("pulse_ms", 0),
                  1500);
        EXPECT_EQ(BoardOf378().latched, 0x20);
    }
    ASSERT_TRUE(Eventually([&] { return BoardOf378().latched == 0x00; }, seconds(10))) << Log();
    const std::vector<std::pair<long, int>> writes = DataWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].second, 0x20);
    EXPECT_EQ(writes[1].second, 0x00);
    const long pulse_us = writes[1].first - writes[0].first;
    EXPECT_GE(pulse_us, 1'490'000) << "restored early";
    EXPECT_LT(pulse_us, 2'000'000) << "restored late";
    // Logged once the restoring latch has ended, a strobe after the board saw it.
    EXPECT_TRUE(Eventually(
        [&] {
            return Log().find("end of the pulse on relay 6: latched 0x00") != std::string::npos;
        },
        seconds(10)))
        << Log();
    EXPECT_EQ(Log().find("control socket: closed"), std::string::npos) << Log();
}

}  // namespace
