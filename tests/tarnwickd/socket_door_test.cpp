// The control socket door: its requests, its limits and its stop.
#include "tarnwickd/socket/socket_door.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "socket_door_fixture.h"

namespace {

using sockettest::Client;
using sockettest::json;
using sockettest::kPort;
using namespace std::chrono_literals;

class SocketDoorTest : public sockettest::SocketDoorFixture {};

// The whole path of one request: the client's line, the door, the entry, the latch and the answer.
// The log line is checked because it must carry the pid, uid and gid of the peer, here the test
// process itself.
TEST_F(SocketDoorTest, ACommandGoesThroughTheEntryWithThePeersCredentials) {
    Started();
    // Said when it serves: once the loop turns, after the start state.
    const std::string listening = "control socket: listening on " + Path();
    EXPECT_EQ(log_text_.str().find(listening), std::string::npos) << log_text_.str();
    // One turn that does not wait has to be enough for the line to appear.
    loop_.RunOnce(0ms);
    EXPECT_NE(log_text_.str().find(listening), std::string::npos) << log_text_.str();
    Client client(Path());
    ASSERT_TRUE(client.Connected());
    client.Send(R"({"command":"on","relays":["psu"],"id":"a"})"
                "\n");
    const json answer = Next(client);
    EXPECT_EQ(answer.value("ok", false), true) << answer;
    EXPECT_EQ(answer.value("id", ""), "a") << answer;
    // "psu" finds the name "PSU", relay 3, whatever its case. Relay n is bit n - 1, so relay 3
    // gives 1 << 2 = 4, the same 0x04 that is written below. The names array counts from zero,
    // which puts relay 3 at index 2.
    EXPECT_EQ(answer.value("byte", -1), 4) << answer;
    EXPECT_EQ(answer["names"][2], "PSU") << answer;
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x04});
    const std::string origin = "socket pid " + std::to_string(getpid()) + " uid " +
                               std::to_string(getuid()) + " gid " + std::to_string(getgid()) + ": ";
    EXPECT_NE(log_text_.str().find(origin), std::string::npos) << log_text_.str();
    EXPECT_NE(log_text_.str().find("latched 0x04"), std::string::npos) << log_text_.str();
    // `client` is still in scope and so still connected; a client that had closed would drop out
    // of this count.
    EXPECT_EQ(door_->Status(), "socket: 1 client");
}

TEST_F(SocketDoorTest, ANameChangedInTheProfileIsTheOneTakenNext) {
    Started();
    // The profile changes after the door has started, so names must be looked up as each request
    // comes. A door that kept the names it started with would refuse "lamp" and still take "psu".
    profile_.names[2] = "Lamp";
    Client client(Path());
    client.Send(R"({"command":"on","relays":["lamp"]})"
                "\n");
    EXPECT_EQ(Next(client).value("byte", -1), 4);
    client.Send(R"({"command":"off","relays":["psu"]})"
                "\n");
    EXPECT_EQ(Next(client).value("ok", true), false);
    // One write only: had the old name still been taken, its "off" would have added a 0x00.
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x04});
}

struct BadRequest {
    const char* what;
    std::string line;
    const char* error;  // a part of the error line
};

TEST_F(SocketDoorTest, BadBytesAreAnsweredWithAnErrorAndTouchNothing) {
    Started();
    // The binary case gives its length, 4, because its first byte is a NUL: built from the bare
    // literal, the string would end there and hold nothing.
    const BadRequest cases[] = {
        {"binary", std::string("\x00\xff\x01\x80", 4), ""},
        {"no JSON", "on 1", ""},
        {"unknown name", R"({"command":"on","relays":["nobody"]})", "nobody"},
        {"unknown verb", R"({"command":"explode"})", "explode"},
        {"relay out of range", R"({"command":"pulse","relay":9,"ms":10})", ""},
    };
    // One connection serves all the cases, so each bad line must leave it open and in step for the
    // next. An overlong line is treated otherwise: the next test expects the connection to be
    // closed.
    Client client(Path());
    for (const BadRequest& bad : cases) {
        client.Send(bad.line + "\n");
        const json answer = Next(client);
        EXPECT_EQ(answer.value("ok", true), false) << bad.what << ": " << answer;
        EXPECT_NE(answer.value("error", "").find(bad.error), std::string::npos)
            << bad.what << ": " << answer;
    }
    EXPECT_TRUE(DataWrites().empty());
    // Still served after all of them.
    client.Send(R"({"command":"status"})"
                "\n");
    EXPECT_EQ(Next(client).value("ok", false), true);
}

TEST_F(SocketDoorTest, ALineOverTheLimitIsRefusedAndTheClientClosed) {
    Started();
    Client client(Path());
    // No newline is sent. The door has to refuse on the length alone, without waiting for the line
    // to end.
    client.Send(std::string(protocol::kLongestRequestLine + 10, 'x'));
    const json answer = Next(client);
    EXPECT_EQ(answer.value("ok", true), false) << answer;
    // The error answer was read first, so the close must come after it and not swallow it.
    EXPECT_TRUE(TurnUntil([&] { return client.Ready() && client.Ended(); }));
    EXPECT_TRUE(DataWrites().empty());
}

// Plays the service's stop in order: StopTaking on the entry and the door, then Finish, which ends
// the running pulse, then Flush, which sends the lines owed. Finish has to come before Flush,
// since it makes the pulse-ended and latch lines that the flush must deliver.
TEST_F(SocketDoorTest, AfterStopTakingCommandsAreRefusedAndTheFlushSendsWhatIsOwed) {
    tarnwickd::SocketDoor& door = Started();
    Client client(Path());
    // A pulse of 60000 ms far outlasts the test, so what ends it here is Finish(), not its own
    // time.
    client.Send(R"({"command":"pulse","relay":2,"ms":60000})"
                "\n");
    ASSERT_EQ(Next(client).value("byte", -1), 2);
    Client watcher(Path());
    watcher.Send(R"({"command":"watch"})"
                 "\n");
    ASSERT_EQ(Next(watcher).value("ok", false), true);

    // The service's stop, all in one go: the entry and every door stop
    // taking, the pulses end, every door flushes.
    entry_.StopTaking();
    door.StopTaking();
    // Sent after the stop but before the loop turns again, so the door has not read it when
    // Finish() runs.
    client.Send(R"({"command":"on","relays":[1],"id":9})"
                "\n");
    Client late(Path());  // waits in the backlog, never taken
    entry_.Finish();
    door.Flush();
    // Checked before the loop turns: the file has to be gone by the time Flush() returns.
    EXPECT_NE(access(Path().c_str(), F_OK), 0) << "the socket file is still there";
    EXPECT_TRUE(TurnUntil([&] { return door.Flushed(); }));

    // The pulse's end comes before the refusal, though the command was sent earlier: Finish() ran
    // at once, while the command waited for a loop turn to be read.
    const json ended = Next(client);
    EXPECT_EQ(ended.value("event", ""), "pulse-ended") << ended;
    EXPECT_EQ(ended.value("byte", -1), 0) << ended;
    const json refused = Next(client);
    EXPECT_EQ(refused.value("ok", true), false) << refused;
    EXPECT_EQ(refused.value("id", 0), 9) << refused;
    EXPECT_NE(refused.value("error", "").find("stopping"), std::string::npos) << refused;
    // The watcher asked only after the pulse had begun, so the first latch it hears of is the one
    // that ends it.
    EXPECT_EQ(Next(watcher).value("event", ""), "latch");

    // While another door still flushes, what comes is refused, not hung up on.
    client.Send(R"({"command":"pulse","relay":5,"ms":1000})"
                "\n");
    EXPECT_EQ(Next(client).value("error", ""), "tarnwickd is stopping");
    EXPECT_TRUE(door.Flushed());
    // Relay 2 on is 0x02, its end 0x00. The refused commands for relays 1 and 5 would have shown
    // as 0x01 and 0x10.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x02, 0x00}));
    // The service's exit.
    door_.reset();
    EXPECT_TRUE(client.Ready() && client.Ended());
    EXPECT_TRUE(watcher.Ready() && watcher.Ended());
}

TEST_F(SocketDoorTest, AClientThatVanishedWithItsPulseRunningHoldsUpNoFlush) {
    tarnwickd::SocketDoor& door = Started();
    // Optional, so that reset() can close the connection in the middle of the test.
    std::optional<Client> client;
    client.emplace(Path());
    client->Send(R"({"command":"pulse","relay":6,"ms":60000})"
                 "\n");
    ASSERT_EQ(Next(*client).value("byte", -1), 0x20);
    // The loop does not turn between this close and Flush(), so the pulse ends while the door has
    // had no turn in which to notice that its client is gone.
    client.reset();
    entry_.StopTaking();
    door.StopTaking();
    // Its pulse-ended line goes to nobody: no signal, nothing owed.
    entry_.Finish();
    door.Flush();
    // Asked without a loop turn: a line kept for the vanished client would leave the door
    // unflushed and hold up the stop.
    EXPECT_TRUE(door.Flushed());
    EXPECT_TRUE(TurnUntil([&] { return door.Status() == "socket: 0 clients"; }));
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x20, 0x00}));
}

TEST_F(SocketDoorTest, ALiveServiceOnTheSocketIsInUseAndAFileInTheWayIsConfiguration) {
    Started();
    // Shares the loop, entry and profile with the door that already serves, and finds the same
    // socket path. Start() must report the live one instead of taking its place.
    tarnwickd::SocketDoor second(loop_, entry_, kPort, profile_, history_, log_);
    const std::optional<tarnwickd::DoorError> in_use = second.Start();
    ASSERT_TRUE(in_use.has_value());
    EXPECT_EQ(in_use->kind, tarnwickd::DoorError::Kind::kInUse) << in_use->message;

    const std::string file = folder_ + "/not-a-folder";
    { std::ofstream(file) << "x"; }
    // The folder variable now names a plain file. `second` was built before this, so Check() has
    // to read the variable when it is called.
    setenv(protocol::kSocketFolderVariable, file.c_str(), 1);
    const std::optional<tarnwickd::DoorError> checked = second.Check();
    // Removed before the assertions, because a failing ASSERT leaves the test at once.
    unlink(file.c_str());
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(checked->kind, tarnwickd::DoorError::Kind::kConfiguration);
    EXPECT_NE(checked->message.find("not a folder"), std::string::npos) << checked->message;
}

}  // namespace
