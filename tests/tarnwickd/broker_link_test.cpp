// The broker link against a broker of the test's own, served by the loop
// under test: it answers the CONNECT and then says only what the case needs.
#include "tarnwickd/mqtt/broker_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
using tarnwickd::EventLoop;

// Accepts the link on a free loopback port, answers each CONNECT with an
// MQTT 5 CONNACK and `after_connack`, and then reads and drops whatever
// comes, answering nothing: no ping and no acknowledgement.
class ScriptedBroker {
public:
    ScriptedBroker(EventLoop& loop, std::string after_connack)
        : loop_(loop), after_connack_(std::move(after_connack)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            close(listener_);
            throw std::runtime_error("no loopback port for the scripted broker");
        }
        port_ = ntohs(address.sin_port);
        listen_source_ = loop_.AddFd(listener_, POLLIN, [this](short) { Accept(); });
    }

    ~ScriptedBroker() {
        Hang();
        loop_.Remove(listen_source_);
        close(listener_);
    }

    ScriptedBroker(const ScriptedBroker&) = delete;
    ScriptedBroker& operator=(const ScriptedBroker&) = delete;

    int Port() const { return port_; }

private:
    void Accept() {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        Hang();  // a reconnect: the link has let the old connection go
        client_ = client;
        answered_ = false;
        client_source_ = loop_.AddFd(client_, POLLIN, [this](short) { Serve(); });
    }

    void Serve() {
        char buffer[4096];
        const ssize_t got = read(client_, buffer, sizeof buffer);
        if (got <= 0) {
            Hang();
            return;
        }
        if (!answered_) {
            // CONNACK: no session present, success, no properties.
            const std::string reply = std::string("\x20\x03\x00\x00\x00", 5) + after_connack_;
            ASSERT_EQ(write(client_, reply.data(), reply.size()),
                      static_cast<ssize_t>(reply.size()));
            answered_ = true;
        }
    }

    void Hang() {
        if (client_ >= 0) {
            loop_.Remove(client_source_);
            close(client_);
            client_ = -1;
        }
    }

    EventLoop& loop_;
    std::string after_connack_;
    int listener_ = -1;
    int port_ = 0;
    int client_ = -1;
    bool answered_ = false;
    EventLoop::SourceId listen_source_ = 0;
    EventLoop::SourceId client_source_ = 0;
};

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

    const tarnwickd::MosquittoLibrary library_;
    EventLoop loop_;
    std::ostringstream log_;
    tarnwickd::LogLimiter repeated_{log_};
    const tarnwickd::Topics topics_{"bench", "tarnwick/bench", "homeassistant",
                                    "homeassistant/status"};
};

TEST_F(BrokerLinkTest, ASilentBrokerIsGivenUpAfterTheKeepaliveWithoutBusyWaiting) {
    ScriptedBroker broker(loop_, "");
    tarnwickd::BrokerLink link(loop_, Settings(broker), topics_, log_, repeated_);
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
                }});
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
    tarnwickd::BrokerLink link(loop_, Settings(broker), topics_, log_, repeated_);
    ASSERT_EQ(link.Configure(), std::nullopt);
    std::optional<std::string> fatal;
    link.Start({{}, {}, [&](const std::string& reason) {
                    fatal = reason;
                    loop_.Exit();
                }});
    Run(20s);
    ASSERT_TRUE(fatal.has_value()) << log_.str();
    for (const char* named :
         {"(Session taken over)", "tarnwickd-bench", "'bench'", "--board NAME", "board = NAME"}) {
        EXPECT_NE(fatal->find(named), std::string::npos) << named << " not in: " << *fatal;
    }
    EXPECT_EQ(log_.str().find("reconnecting"), std::string::npos) << log_.str();
}

}  // namespace
