// The MQTT door against a broker of the test's own, served by the loop under
// test, with a real command entry and executor on a recorded board.
#include "tarnwickd/mqtt/mqtt_door.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "recording_port.h"
#include "scripted_broker.h"

namespace {

using namespace std::chrono_literals;
using mqtttest::ScriptedBroker;

// The executor is built on this base address, and DataWrites lists the writes to this very
// address, leaving out those to kPort + 2.
constexpr std::int32_t kPort = 0x378;

// The door, the command entry and the test's broker share loop_ and run on the test's own thread,
// so messages move only while a test turns the loop. A test therefore sends, turns until the
// effect shows, and then checks. The broker is a local of the test body and is gone before the
// fixture's members are destroyed.
class MqttDoorTest : public testing::Test {
protected:
    MqttDoorTest() {
        port_.SetRegister(kPort, 0x00);
        port_.SetRegister(kPort + 2, 0x0C);
        entry_.Attach(executor_);
        options_.board = "bench";
        options_.base_topic = "tarnwick/bench";
    }

    // Takes options_ and tls_ as they are at the call, so a test changes them first. The emplace
    // destroys an earlier door, which leaves references to it dangling. A fatal error is kept in
    // fatal_ for the test to look at.
    tarnwickd::MqttDoor& Door(const ScriptedBroker& broker) {
        options_.broker = tarnwickd::BrokerAddress{"127.0.0.1", broker.Port(), tls_};
        door_.emplace(loop_, entry_, options_, profile_, "1.0", log_,
                      [this](const std::string& reason) { fatal_ = reason; });
        return *door_;
    }

    tarnwickd::MqttDoor& Connected(const ScriptedBroker& broker) {
        tarnwickd::MqttDoor& door = Door(broker);
        const std::optional<tarnwickd::DoorError> error = door.Start();
        // The text after << is evaluated only when the expectation fails, so error is not
        // dereferenced while it is empty.
        EXPECT_FALSE(error.has_value()) << error->message;
        // "mqtt: connecting" does not match this prefix, as it parts from "connected" after
        // "connect". The messages that follow a connect may still be on their way when this
        // returns, so tests wait for those they count.
        EXPECT_TRUE(TurnUntil([&] { return door.Status().starts_with("mqtt: connected"); }))
            << log_text_.str();
        return door;
    }

    // Turns the loop until `done`, at most 200 turns of at most 50 ms.
    template <class Done>
    bool TurnUntil(const Done& done) {
        // The condition is tested before each turn, so one that already holds costs no turn, and
        // once more after the last. A condition that never comes true fails after about 10
        // seconds. It is called many times and should do no more than look.
        for (int turn = 0; turn < 200 && !done(); ++turn) {
            loop_.RunOnce(50ms);
        }
        return done();
    }

    std::vector<std::uint32_t> DataWrites() const { return port_.WritesTo(kPort); }

    static std::size_t Count(const std::vector<std::string>& topics, const std::string& topic) {
        return static_cast<std::size_t>(std::count(topics.begin(), topics.end(), topic));
    }

    // The log's lines, each cut to the word after its ": " ("refused" for
    // the entry's refusals).
    std::vector<std::string> LogLines() const {
        std::vector<std::string> outcomes;
        std::istringstream lines(log_text_.str());
        for (std::string line; std::getline(lines, line);) {
            // For "x: refused, why" the last ": " is at 1 and the comma at 10, so 10 - 1 - 2 = 7
            // characters from position 3 give "refused". Without a comma the rest of the line is
            // taken; a line without ": " is skipped.
            const std::size_t at = line.rfind(": ");
            const std::size_t comma = line.find(',', at);
            if (at != std::string::npos) {
                outcomes.push_back(line.substr(
                    at + 2, comma == std::string::npos ? std::string::npos : comma - at - 2));
            }
        }
        return outcomes;
    }

    // The order of the members matters, since they are destroyed in reverse: door_ goes first,
    // while the loop, the entry and the log it was given still exist, and library_ goes last,
    // after the door that uses it.
    const tarnwickd::MosquittoLibrary library_;
    testsupport::RecordingPort port_;
    tarnwickd::EventLoop loop_;
    relayops::CommandExecutor executor_{port_, kPort, relayops::CommandExecutor::Strobe::kByCaller};
    // Tests edit this after the door is built; the door takes the changes up on Reload, while the
    // executor has to be given them with SetProfile.
    relayops::BoardProfile profile_;
    std::ostringstream log_text_;
    tarnwickd::ServiceLog log_{log_text_, false};
    tarnwickd::CommandEntry entry_{loop_, log_};
    tarnwickd::ServiceOptions options_;
    bool tls_ = false;
    std::optional<std::string> fatal_;
    std::optional<tarnwickd::MqttDoor> door_;
};

TEST_F(MqttDoorTest, ACommandIsCarriedOutThroughTheEntryAndItsStatePublished) {
    ScriptedBroker broker(loop_, "", ScriptedBroker::Acknowledges::kPublishes);
    tarnwickd::MqttDoor& door = Connected(broker);
    EXPECT_EQ(door.Status(), "mqtt: connected to 127.0.0.1:" + std::to_string(broker.Port()));
    broker.Send("tarnwick/bench/relay/3/set", "ON");
    ASSERT_TRUE(TurnUntil([&] { return !DataWrites().empty(); })) << log_text_.str();
    // Relay n is bit n - 1, so relay 3 gives 1 << 2 = 0x04.
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x04});
    EXPECT_TRUE(TurnUntil([&] {
        return Count(broker.Published(), "tarnwick/bench/relay/3/state") == 2;
    })) << "the one of the connect and the one of the latch";
    EXPECT_NE(log_text_.str().find("mqtt the broker: on 3: latched 0x04"), std::string::npos)
        << log_text_.str();
}

TEST_F(MqttDoorTest, StopTakingRefusesAndCountsAndFlushPublishesThePulsesEndThenOffline) {
    ScriptedBroker broker(loop_, "", ScriptedBroker::Acknowledges::kPublishes);
    tarnwickd::MqttDoor& door = Connected(broker);
    // A minute is far longer than the waits of this test, so the pulse's end can come only from
    // Finish and not from its own timer.
    broker.Send("tarnwick/bench/relay/2/pulse", "60000");
    ASSERT_TRUE(TurnUntil([&] { return executor_.Pulsing(2); })) << log_text_.str();

    // The service's stop: stop taking, end the pulses, flush.
    entry_.StopTaking();
    door.StopTaking();
    broker.Send("tarnwick/bench/relay/1/set", "ON");
    broker.Send("tarnwick/bench/set", "255");
    // Both refusals must have been logged before the flush, or the stop line could count fewer
    // than 2.
    ASSERT_TRUE(TurnUntil([&] { return Count(LogLines(), "refused") == 2; })) << log_text_.str();
    entry_.Finish();
    // Finish has ended the pulse, but the loop has not turned since, so the state it causes
    // reaches the broker after this mark. The slice from here on then shows that the availability
    // message came last, behind that state.
    const std::size_t published_before = broker.Published().size();
    door.Flush();
    ASSERT_TRUE(TurnUntil([&] { return door.Flushed(); })) << log_text_.str();
    // Relay 2 is bit 1: 0x02 when the pulse starts, 0x00 when Finish ends it. The two refused
    // commands left no write.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x02, 0x00}));
    const std::vector<std::string> flushed(broker.Published().begin() + published_before,
                                           broker.Published().end());
    EXPECT_EQ(flushed.back(), "tarnwick/bench/availability");
    EXPECT_EQ(Count(broker.Published(), "tarnwick/bench/relay/2/state"), 3u)
        << "the connect's, the pulse's and its end";
    // The door can be flushed a little before the broker has read the disconnect, hence a wait of
    // its own.
    EXPECT_TRUE(TurnUntil([&] { return broker.Disconnected(); }));
    EXPECT_NE(log_text_.str().find(
                  "mqtt: published offline and disconnected; 2 commands refused while stopping"),
              std::string::npos)
        << log_text_.str();
    EXPECT_EQ(door.Status(), "mqtt: disconnected");
}

TEST_F(MqttDoorTest, ABrokerThatStallsLeavesTheFlushUnfinishedAndTheLineSaysSoAtTheEnd) {
    // Without kPublishes the broker records what it gets but does not acknowledge it, so the flush
    // cannot complete.
    ScriptedBroker broker(loop_, "");
    // Few enough messages before offline for libmosquitto's in-flight
    // window, which the acknowledgements that never come would not open.
    options_.discovery = false;
    tarnwickd::MqttDoor& door = Connected(broker);
    entry_.StopTaking();
    door.StopTaking();
    door.Flush();
    // One availability message from the connect and the offline one from the flush. The offline
    // message has arrived, and yet Flushed must stay false, because it waits for the
    // acknowledgement too.
    ASSERT_TRUE(
        TurnUntil([&] { return Count(broker.Published(), "tarnwick/bench/availability") == 2; }));
    EXPECT_FALSE(door.Flushed());
    // The service's deadline has passed: the door goes.
    door_.reset();
    EXPECT_NE(log_text_.str().find(
                  "mqtt: published offline, but the broker did not take everything in time"),
              std::string::npos)
        << log_text_.str();
}

TEST_F(MqttDoorTest, AFlushBeforeTheFirstTurnNeverConnects) {
    ScriptedBroker broker(loop_, "");
    tarnwickd::MqttDoor& door = Door(broker);
    ASSERT_FALSE(door.Start().has_value());
    EXPECT_EQ(door.Status(), "mqtt: connecting");
    // The loop has not turned since Start, so no connection has been tried and there is nothing to
    // publish; the flush is complete at once.
    door.Flush();
    EXPECT_TRUE(door.Flushed());
    // A connect that Start had left for the loop would run in these turns. None may, now that the
    // door is flushed.
    for (int turn = 0; turn < 5; ++turn) {
        loop_.RunOnce(10ms);
    }
    EXPECT_EQ(log_text_.str().find("connecting to"), std::string::npos) << log_text_.str();
    EXPECT_NE(log_text_.str().find("mqtt: not connected to mqtt://127.0.0.1:"), std::string::npos)
        << log_text_.str();
}

TEST_F(MqttDoorTest, AReloadRepublishesDiscoveryWithTheProfilesNewNames) {
    ScriptedBroker broker(loop_, "", ScriptedBroker::Acknowledges::kPublishes);
    tarnwickd::MqttDoor& door = Connected(broker);
    const std::string config = "homeassistant/switch/tarnwick_bench_3/config";
    // Waiting for the connect's own discovery message first makes sure that the second one comes
    // from the reload.
    ASSERT_TRUE(TurnUntil([&] { return Count(broker.Published(), config) == 1; }));
    // The names are indexed from 0, so this is relay 3, the one in the config topic.
    profile_.names[2] = "Soldering iron";
    const std::optional<std::string> reloaded = door.Reload(options_);
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_NE(reloaded->find("discovery"), std::string::npos) << *reloaded;
    EXPECT_TRUE(TurnUntil([&] { return Count(broker.Published(), config) == 2; }));
}

TEST_F(MqttDoorTest, ARefusalByALockRepublishesTheStateAndIsCountedInTheStatusAndTheStopLine) {
    // Index 2 is relay 3. The refusal comes from the executor, so it needs the changed profile
    // before the command arrives.
    profile_.rules[2].lock = "feeds the freezer";
    executor_.SetProfile(profile_);
    ScriptedBroker broker(loop_, "", ScriptedBroker::Acknowledges::kPublishes);
    tarnwickd::MqttDoor& door = Connected(broker);
    const std::string state = "tarnwick/bench/relay/3/state";
    ASSERT_TRUE(TurnUntil([&] { return Count(broker.Published(), state) == 1; }));
    broker.Send("tarnwick/bench/relay/3/set", "ON");
    // Nothing was latched, yet the state is published again: a switch that has already flipped on
    // screen needs it to return to the real position.
    ASSERT_TRUE(TurnUntil([&] { return Count(broker.Published(), state) == 2; }))
        << "no state for Home Assistant's switch to spring back to";
    EXPECT_TRUE(DataWrites().empty());
    EXPECT_EQ(door.Status(), "mqtt: connected to 127.0.0.1:" + std::to_string(broker.Port()) +
                                 "; 1 command refused by the board's rules");
    entry_.StopTaking();
    door.StopTaking();
    door.Flush();
    ASSERT_TRUE(TurnUntil([&] { return door.Flushed(); })) << log_text_.str();
    EXPECT_NE(log_text_.str().find("mqtt: published offline and disconnected; 1 command refused "
                                   "by the board's rules"),
              std::string::npos)
        << log_text_.str();
}

TEST_F(MqttDoorTest, AReloadPublishesANewGroupsSwitchAndState) {
    ScriptedBroker broker(loop_, "", ScriptedBroker::Acknowledges::kPublishes);
    tarnwickd::MqttDoor& door = Connected(broker);
    const std::string config = "homeassistant/switch/tarnwick_bench_group_dut/config";
    const std::string state = "tarnwick/bench/group/dut/state";
    // Until the connect's messages have started to arrive, the count of 0 below would hold for no
    // better reason than an idle broker.
    ASSERT_TRUE(
        TurnUntil([&] { return Count(broker.Published(), "tarnwick/bench/availability") == 1; }));
    EXPECT_EQ(Count(broker.Published(), config), 0u);
    profile_.groups = {{"dut", 0x03}};
    ASSERT_TRUE(door.Reload(options_).has_value());
    EXPECT_TRUE(TurnUntil([&] {
        return Count(broker.Published(), config) == 1 && Count(broker.Published(), state) == 1;
    }));
    broker.Send("tarnwick/bench/group/dut/set", "ON");
    ASSERT_TRUE(TurnUntil([&] { return Count(broker.Published(), state) == 2; }))
        << log_text_.str();
    // The mask 0x03 covers relays 1 and 2, and both change in a single write, not one after the
    // other.
    EXPECT_EQ(DataWrites(), std::vector<std::uint32_t>{0x03});
}

TEST_F(MqttDoorTest, ASessionTakenOverIsFatalForTheService) {
    // DISCONNECT, Session taken over, no properties; it comes while the
    // states of the connect are still queued.
    ScriptedBroker broker(loop_, std::string("\xE0\x02\x8E\x00", 4));
    // Door and not Connected, since the session may end before a turn ever sees the connected
    // status.
    tarnwickd::MqttDoor& door = Door(broker);
    ASSERT_FALSE(door.Start().has_value());
    ASSERT_TRUE(TurnUntil([&] { return fatal_.has_value(); })) << log_text_.str();
    EXPECT_NE(fatal_->find("(Session taken over)"), std::string::npos) << *fatal_;
    EXPECT_NE(fatal_->find("'bench'"), std::string::npos) << *fatal_;
}

struct BadTls {
    const char* what;
    std::string cafile;
    std::string certfile;
    std::string keyfile;
};

TEST_F(MqttDoorTest, TlsFilesThatCannotBeLoadedAreAConfigurationErrorBeforeAnyConnect) {
    ScriptedBroker broker(loop_, "");
    // The first two cases name files that do not exist. The third is a file that opens and reads
    // normally on Linux but holds no certificate, so checking for existence alone would not catch
    // it.
    const BadTls cases[] = {
        {"a missing CA file", "/nonexistent/ca.pem", "", ""},
        {"a certificate without its key", "", "/nonexistent/client.pem", ""},
        {"a CA file that is no certificate", "/proc/self/cmdline", "", ""},
    };
    for (const BadTls& bad : cases) {
        options_.cafile = bad.cafile;
        options_.certfile = bad.certfile;
        options_.keyfile = bad.keyfile;
        // Must be set before Door, which copies it into the broker's address.
        tls_ = true;
        tarnwickd::MqttDoor& door = Door(broker);
        const std::optional<tarnwickd::DoorError> checked = door.Check();
        ASSERT_TRUE(checked.has_value()) << bad.what;
        EXPECT_EQ(checked->kind, tarnwickd::DoorError::Kind::kConfiguration) << bad.what;
        // Start has to refuse by itself, with the same message as Check, so a caller that skips
        // Check still gets the error.
        const std::optional<tarnwickd::DoorError> started = door.Start();
        ASSERT_TRUE(started.has_value()) << bad.what;
        EXPECT_EQ(started->message, checked->message) << bad.what;
    }
    // Gives a connect that a refused Start might have left in the loop the chance to show itself
    // in the log.
    for (int turn = 0; turn < 3; ++turn) {
        loop_.RunOnce(10ms);
    }
    EXPECT_EQ(log_text_.str().find("connecting to"), std::string::npos) << log_text_.str();
}

}  // namespace
