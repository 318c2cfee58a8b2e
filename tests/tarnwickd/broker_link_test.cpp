// The broker link against a broker of the test's own, served by the loop
// under test: it answers the CONNECT and then says only what the case needs.
#include "tarnwickd/mqtt/broker_link.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/termination_signals.h"
#include "scripted_broker.h"
#include "tarnwickd/mqtt/discovery_removal.h"

namespace {

using namespace std::chrono_literals;
using mqtttest::ScriptedBroker;
using tarnwickd::EventLoop;

class BrokerLinkTest : public testing::Test {
protected:
    // Serves the loop until a handler quits it, or for `most` at the most.
    void Run(std::chrono::seconds most) {
        const EventLoop::SourceId give_up = loop_.AddTimer([this] {
            ADD_FAILURE() << "nothing ended the run:\n" << log_.str();
            loop_.Exit();
        });
        loop_.ArmAt(give_up, EventLoop::Clock::now() + most);
        loop_.Run();
        loop_.Remove(give_up);
    }

    tarnwickd::LinkSettings Settings(const ScriptedBroker& broker) const {
        tarnwickd::LinkSettings settings;
        settings.broker = {"127.0.0.1", broker.Port(), false};
        settings.client_id = "tarnwickd-bench";
        settings.board = "bench";
        settings.keepalive = 5s;  // the least libmosquitto takes
        return settings;
    }

    // Turns the loop until `done`, at most `turns` turns of at most 50 ms.
    template <class Done>
    bool TurnUntil(const Done& done, int turns = 200) {
        for (int turn = 0; turn < turns && !done(); ++turn) {
            loop_.RunOnce(50ms);
        }
        return done();
    }

    const tarnwickd::MosquittoLibrary library_;
    EventLoop loop_;
    std::ostringstream log_;
    tarnwickd::ServiceLog service_log_{log_, false};
    const tarnwickd::Topics topics_{"bench", "tarnwick/bench", "homeassistant",
                                    "homeassistant/status"};
};

TEST_F(BrokerLinkTest, ASilentBrokerIsGivenUpAfterTheKeepaliveWithoutBusyWaiting) {
    ScriptedBroker broker(loop_, "");
    tarnwickd::BrokerLink link(loop_, Settings(broker), topics_, service_log_);
    ASSERT_EQ(link.Configure(), std::nullopt);
    int connects = 0;
    std::uint64_t wakeups_at_first_connect = 0;
    link.Start({{},
                [&] {
                    if (++connects == 1) {
                        wakeups_at_first_connect = loop_.Wakeups();
                    } else {
                        loop_.Exit();
                    }
                },
                [&](const std::string& reason) {
                    ADD_FAILURE() << reason;
                    loop_.Exit();
                },
                {}});
    // A ping after 5 s, 5 s more for its answer, then a reconnect after 1 s.
    Run(60s);
    ASSERT_EQ(connects, 2) << log_.str();
    EXPECT_NE(
        log_.str().find("lost the connection to mqtt://127.0.0.1:" + std::to_string(broker.Port()) +
                        ": the broker did not answer within the keepalive of 5 s"),
        std::string::npos)
        << log_.str();
    // The ping, the give-up and the reconnect are a handful of turns; the
    // wait for the ping's answer is one.
    EXPECT_LT(loop_.Wakeups() - wakeups_at_first_connect, 100u);
}

TEST_F(BrokerLinkTest, ASessionTakenOverEndsTheLinkNamingTheBoardName) {
    // DISCONNECT, Session taken over, no properties.
    ScriptedBroker broker(loop_, std::string("\xE0\x02\x8E\x00", 4));
    tarnwickd::BrokerLink link(loop_, Settings(broker), topics_, service_log_);
    ASSERT_EQ(link.Configure(), std::nullopt);
    std::optional<std::string> fatal;
    link.Start({{},
                {},
                [&](const std::string& reason) {
                    fatal = reason;
                    loop_.Exit();
                },
                {}});
    Run(20s);
    ASSERT_TRUE(fatal.has_value()) << log_.str();
    for (const char* named :
         {"(Session taken over)", "tarnwickd-bench", "'bench'", "--board NAME", "board = NAME"}) {
        EXPECT_NE(fatal->find(named), std::string::npos) << named << " not in: " << *fatal;
    }
    EXPECT_EQ(log_.str().find("reconnecting"), std::string::npos) << log_.str();
}

TEST_F(BrokerLinkTest, CloseSendsOfflineLastAndDisconnectsOnceTheBrokerHasTakenIt) {
    ScriptedBroker broker(loop_, "", ScriptedBroker::Acknowledges::kPublishes);
    tarnwickd::BrokerLink link(loop_, Settings(broker), topics_, service_log_);
    ASSERT_EQ(link.Configure(), std::nullopt);
    int closed = 0;
    link.Start({{}, {}, {}, [&] { ++closed; }});
    ASSERT_TRUE(TurnUntil([&] { return link.Connected(); })) << log_.str();
    link.Publish("tarnwick/bench/relay/1/state", "OFF", true);
    link.Close();
    EXPECT_FALSE(link.Closed()) << "closed before the broker took offline";
    link.Publish("tarnwick/bench/relay/2/state", "OFF", true);  // after offline: dropped
    ASSERT_TRUE(TurnUntil([&] { return link.Closed(); })) << log_.str();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(TurnUntil([&] { return broker.Disconnected(); }));
    EXPECT_EQ(broker.Published(), (std::vector<std::string>{"tarnwick/bench/relay/1/state",
                                                            "tarnwick/bench/availability"}));
    EXPECT_EQ(link.CloseOutcome(), "published offline and disconnected");
}

TEST_F(BrokerLinkTest, CloseReturnsAtOnceAndSaysSoWhenTheBrokerStalls) {
    ScriptedBroker broker(loop_, "");
    tarnwickd::BrokerLink link(loop_, Settings(broker), topics_, service_log_);
    ASSERT_EQ(link.Configure(), std::nullopt);
    link.Start({});
    ASSERT_TRUE(TurnUntil([&] { return link.Connected(); })) << log_.str();
    link.Close();
    // The offline went out, but no acknowledgement comes, so no disconnect.
    ASSERT_TRUE(TurnUntil([&] { return broker.Published().size() == 1; }));
    for (int turn = 0; turn < 5; ++turn) {
        loop_.RunOnce(10ms);
    }
    EXPECT_FALSE(link.Closed());
    EXPECT_FALSE(broker.Disconnected());
    EXPECT_EQ(link.CloseOutcome(),
              "published offline, but the broker did not take everything in time");
}

TEST_F(BrokerLinkTest, CloseWithoutAConnectionIsDoneAtOnceAndNeverRetries) {
    ScriptedBroker broker(loop_, "");
    tarnwickd::LinkSettings settings = Settings(broker);
    settings.broker.tcp_port = 1;  // nobody listens there
    tarnwickd::BrokerLink link(loop_, settings, topics_, service_log_);
    ASSERT_EQ(link.Configure(), std::nullopt);
    link.Start({});
    ASSERT_TRUE(TurnUntil([&] { return log_.str().find("cannot reach") != std::string::npos; }));
    link.Close();
    EXPECT_TRUE(link.Closed());
    EXPECT_EQ(link.CloseOutcome(), "not connected to mqtt://127.0.0.1:1");
    // The backoff's retry was due after 1 s; a try would make it connecting.
    for (int turn = 0; turn < 30; ++turn) {
        loop_.RunOnce(50ms);
    }
    EXPECT_TRUE(link.Closed()) << log_.str();
}

// What a handler throws inside libmosquitto's callback must not unwind
// through the library's C frames: it arrives in the loop's run, and the link
// goes on serving.
TEST_F(BrokerLinkTest, WhatAMessageHandlerThrowsArrivesInTheLoopsRunAndTheLinkGoesOn) {
    ScriptedBroker broker(loop_, "");
    tarnwickd::BrokerLink link(loop_, Settings(broker), topics_, service_log_);
    ASSERT_EQ(link.Configure(), std::nullopt);
    std::vector<std::string> received;
    link.Start({[&](std::string_view, std::string_view payload) {
                    if (payload == "throw") {
                        throw std::bad_alloc();
                    }
                    received.emplace_back(payload);
                },
                {},
                {},
                {}});
    ASSERT_TRUE(TurnUntil([&] { return link.Connected(); })) << log_.str();
    broker.Send("tarnwick/bench/set", "throw");
    EXPECT_THROW(TurnUntil([] { return false; }), std::bad_alloc);
    broker.Send("tarnwick/bench/set", "after");
    EXPECT_TRUE(TurnUntil([&] { return !received.empty(); })) << log_.str();
    EXPECT_EQ(received, std::vector<std::string>{"after"});
    EXPECT_TRUE(link.Connected());
}

// --remove-discovery's link serves nothing: no will, no subscription, no
// offline.
struct Removal {
    ScriptedBroker::Acknowledges acknowledges;
    bool removed;
};

TEST_F(BrokerLinkTest, TheRemovalIsDoneOnlyOnceTheBrokerHasAcknowledgedEveryEmptyConfig) {
    for (const Removal removal : {Removal{ScriptedBroker::Acknowledges::kPublishes, true},
                                  Removal{ScriptedBroker::Acknowledges::kNothing, false}}) {
        ScriptedBroker broker(loop_, "", removal.acknowledges);
        tarnwickd::LinkSettings settings = Settings(broker);
        settings.serves = false;
        tarnwickd::BrokerLink link(loop_, settings, topics_, service_log_);
        ASSERT_EQ(link.Configure(), std::nullopt);
        common::TerminationSignals signals;
        const std::optional<std::string> failure =
            tarnwickd::RemoveDiscovery(loop_, link, topics_, signals, 10s, 300ms);
        EXPECT_EQ(!failure.has_value(), removal.removed) << failure.value_or("removed");
        // Sixteen configs at most in flight before the acknowledgements:
        // within libmosquitto's window.
        EXPECT_EQ(broker.Published(), topics_.DiscoveryConfigs());
        if (removal.removed) {
            EXPECT_TRUE(TurnUntil([&] { return broker.Disconnected(); }));
        } else {
            EXPECT_NE(failure->find("did not acknowledge"), std::string::npos) << *failure;
            EXPECT_FALSE(broker.Disconnected());
        }
    }
}

}  // namespace
