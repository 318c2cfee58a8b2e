#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "mqtt/broker_address.h"
#include "mqtt/publisher.h"
#include "mqtt/reconnect_backoff.h"
#include "mqtt/relay_bridge.h"
#include "mqtt/topics.h"
#include "relayops/termination_signals.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace mqtt {

// libmosquitto's process-wide set-up (OpenSSL and sockets), for as long as
// the object lives. Create one in main, before any session.
class MosquittoLibrary {
public:
    MosquittoLibrary();
    ~MosquittoLibrary();
    MosquittoLibrary(const MosquittoLibrary&) = delete;
    MosquittoLibrary& operator=(const MosquittoLibrary&) = delete;
};

// How to reach and log in to the broker.
struct SessionSettings {
    BrokerAddress broker;
    std::string client_id;
    std::string username;  // empty: no login
    std::string password;
    std::string cafile;  // empty with TLS: the system's CAs
    std::string certfile;
    std::string keyfile;
    int keepalive_seconds = 30;
};

// One MQTT 5 client connection to the broker, kept up for the whole run:
// reconnects with backoff, subscribes to the commands and has the bridge
// publish everything again on every connect. Single-threaded: the network,
// the commands, the pulse ends and the termination signals are all served
// by one poll() loop.
class MqttSession : public Publisher {
public:
    // `topics` and `log` must outlive the session.
    MqttSession(const SessionSettings& settings, const Topics& topics, std::ostream& log);
    ~MqttSession() override;
    MqttSession(const MqttSession&) = delete;
    MqttSession& operator=(const MqttSession&) = delete;

    // Sets up the client: the last will, the login and TLS. Returns the
    // configuration error, or nothing when the client can connect.
    std::optional<std::string> Configure();

    // Queues a message at QoS 1 while connected; drops it otherwise.
    void Publish(const std::string& topic, const std::string& payload, bool retained) override;

    // Serves `bridge` on the broker until a termination signal arrives, then
    // ends the running pulses, publishes `offline` and disconnects: returns 0.
    // A refused login or a certificate that fails verification ends the run
    // with the message on the log: returns 1.
    int Run(RelayBridge& bridge, relayops::TerminationSignals& signals);

private:
    using Clock = std::chrono::steady_clock;
    enum class Link { kConnecting, kConnected, kWaiting };
    struct Message {
        std::string topic;
        std::string payload;
    };

    static void OnConnect(mosquitto*, void* self, int reason, int flags,
                          const mqtt5__property* properties);
    static void OnDisconnect(mosquitto*, void* self, int reason, const mqtt5__property* properties);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                          const mqtt5__property* properties);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted,
                            const mqtt5__property* properties);
    static void OnPublish(mosquitto*, void* self, int mid, int reason,
                          const mqtt5__property* properties);
    static void OnLog(mosquitto*, void* self, int level, const char* text);

    void TryToConnect();
    void ConnectionFailed(const std::string& reason, bool tls_error);
    void HandleConnack(int reason);
    void Subscribe();
    void ServeSocket(RelayBridge& bridge, relayops::TerminationSignals& signals);
    void AfterLoopCall(int result, int saved_errno);
    int Stop(RelayBridge& bridge, int signal);
    // One bounded turn of reading and writing the socket, for shutting down.
    void FlushOnce();
    std::string Describe(int result, int saved_errno) const;

    SessionSettings settings_;
    const Topics& topics_;
    std::ostream& log_;
    std::string url_;
    mosquitto* client_ = nullptr;
    Link link_ = Link::kWaiting;
    ReconnectBackoff backoff_;
    Clock::time_point retry_at_;
    bool quiet_retries_ = false;    // the failure is logged; further tries stay quiet
    bool publish_refused_ = false;  // logged once per connection
    bool just_connected_ = false;
    int unacknowledged_ = 0;  // QoS 1 messages the broker has not acknowledged
    std::optional<int> connack_;
    std::optional<int> disconnect_;
    std::optional<std::string> fatal_;
    std::string last_library_error_;
    std::deque<Message> inbox_;
};

}  // namespace mqtt
