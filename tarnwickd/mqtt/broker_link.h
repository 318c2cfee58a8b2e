#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tarnwickd/callback_guard.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/mqtt/broker_address.h"
#include "tarnwickd/mqtt/publisher.h"
#include "tarnwickd/mqtt/reconnect_backoff.h"
#include "tarnwickd/mqtt/tls_watch.h"
#include "tarnwickd/mqtt/topics.h"
#include "tarnwickd/recent_events.h"
#include "tarnwickd/service_log.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace tarnwickd {

// libmosquitto's process-wide set-up (OpenSSL and sockets), for as long as
// the object lives. Create one in main, before any link.
class MosquittoLibrary {
public:
    MosquittoLibrary();
    ~MosquittoLibrary();
    MosquittoLibrary(const MosquittoLibrary&) = delete;
    MosquittoLibrary& operator=(const MosquittoLibrary&) = delete;
};

// How to reach and log in to the broker.
struct LinkSettings {
    BrokerAddress broker;
    std::string client_id;
    std::string board;     // named when another client takes the client id
    std::string username;  // empty: no login
    std::string password;
    std::string cafile;  // empty with TLS: the system's CAs
    std::string certfile;
    std::string keyfile;
    std::chrono::seconds keepalive{30};
    std::string offline = "offline";  // the last will, and the word at a clean stop
    // Whether the link serves the board: the last will, the subscriptions
    // and `offline` at the stop. A one-shot run that only publishes has
    // none of them.
    bool serves = true;
};

// What the link tells its owner.
struct LinkHandlers {
    // A message arrived on a subscribed topic.
    std::function<void(std::string_view topic, std::string_view payload)> message;
    // The broker accepted the connection and the subscriptions are sent:
    // the moment to publish everything the broker must hold.
    std::function<void()> connected;
    // A failure no retry can cure (a refused login, a certificate that
    // fails verification, another client taking over the session); the
    // message says what to change.
    std::function<void(const std::string& reason)> fatal;
    // Close has finished: disconnected, or there was no connection.
    std::function<void()> closed;
};

// One MQTT 5 client connection to the broker, kept up for the whole run as
// sources of the event loop: its socket, a retry timer with backoff and a
// keepalive timer, so that an idle link wakes only when the keepalive is
// due. Subscribes to the board's commands and to Home Assistant's status.
class BrokerLink : public Publisher {
public:
    // A broker that says nothing when another client takes over the session
    // (Mosquitto 2.0 just closes the connection) is taken to mean one when
    // it closes accepted connections without a reason this often this fast.
    static constexpr std::size_t kSilentClosesOfATakeover = 5;
    static constexpr std::chrono::seconds kSilentCloseWindow{20};

    // `loop`, `topics` and `log` must outlive the link.
    BrokerLink(EventLoop& loop, const LinkSettings& settings, const Topics& topics,
               ServiceLog& log);
    ~BrokerLink() override;
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // Sets up the client: the last will, the login and TLS. Returns the
    // configuration error, or nothing when the client can connect.
    std::optional<std::string> Configure();

    // Starts connecting; from now on the handlers are called from the loop.
    void Start(LinkHandlers handlers);

    // Queues a message at QoS 1 while connected and not closing; drops it
    // otherwise.
    void Publish(const std::string& topic, const std::string& payload, bool retained) override;

    // Publishes `offline` (when serving) and, once the broker has taken
    // everything sent before, disconnects cleanly; never connects again.
    // Returns at once: the loop's turns do the rest, and the closed handler
    // is told when it is done. Whoever turns the loop bounds the wait, in
    // case the broker has stopped reading.
    void Close();
    bool Closed() const { return state_ == State::kClosed; }
    // What Close came to (so far), for the stop line.
    std::string CloseOutcome() const;

    bool Connected() const { return state_ == State::kConnected; }
    // host:port, for a status line.
    std::string Address() const;

    // Messages of this connection the broker has not acknowledged yet, and
    // those it acknowledged with a refusal (an ACL).
    int Unacknowledged() const { return unacknowledged_; }
    int Refused() const { return refused_; }

private:
    enum class State { kConnecting, kConnected, kWaiting, kClosed };

    static void OnConnect(mosquitto*, void* self, int reason, int flags,
                          const mqtt5__property* properties);
    static void OnDisconnect(mosquitto*, void* self, int reason, const mqtt5__property* properties);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mqtt5__property* properties);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                            const mqtt5__property* properties);
    static void OnPublish(mosquitto*, void* self, int mid, int reason,
                          const mqtt5__property* properties);

    void Send(const std::string& topic, const std::string& payload, bool retained);
    void TryToConnect();
    void ConnectionFailed(const std::string& reason);
    void HandleConnack(int reason);
    void Subscribe();
    void Prepare();
    void ServeSocket(short revents);
    void ServeKeepalive();
    void AfterLibraryCall(int result, int saved_errno);
    std::string Describe(int result, int saved_errno) const;
    EventLoop::Clock::time_point KeepaliveDue() const;
    void Fatal(const std::string& reason);
    void DisconnectOnceAcknowledged();
    void FinishClose();
    std::string TakenOver(const std::string& what) const;

    EventLoop& loop_;
    // What a callback throws waits here until the library has returned.
    CallbackGuard guard_;
    LinkSettings settings_;
    const Topics& topics_;
    ServiceLog& log_;
    std::string url_;
    LinkHandlers handlers_;
    TlsWatch tls_;
    mosquitto* client_ = nullptr;
    State state_ = State::kWaiting;
    ReconnectBackoff backoff_;
    RecentEvents silent_closes_{kSilentCloseWindow};
    bool quiet_retries_ = false;    // the failure is logged; further tries stay quiet
    bool publish_refused_ = false;  // logged once per connection
    bool fatal_ = false;
    bool closing_ = false;
    bool connected_at_close_ = false;
    bool disconnect_sent_ = false;
    bool closed_cleanly_ = false;
    int unacknowledged_ = 0;  // QoS 1 messages the broker has not acknowledged
    int refused_ = 0;
    std::optional<int> connack_;
    std::optional<int> disconnect_;
    EventLoop::Clock::time_point last_read_;
    EventLoop::Clock::time_point last_write_;
    int watched_socket_ = -1;
    EventLoop::SourceId socket_source_ = 0;
    EventLoop::SourceId retry_timer_ = 0;
    EventLoop::SourceId keepalive_timer_ = 0;
    EventLoop::SourceId prepare_ = 0;
};

}  // namespace tarnwickd
