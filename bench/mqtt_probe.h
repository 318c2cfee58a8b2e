#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace bench {

// The harness's own MQTT client (libmosquitto, no threads): it publishes
// commands and notes, on the steady clock, when each message on the topics
// it subscribed to arrived.
class MqttProbe {
public:
    struct Message {
        std::string topic;
        std::string payload;
        std::int64_t received_ns = 0;
    };

    // Connects to the broker on loopback `port` as `client_id` (unique on
    // that broker) and subscribes to `topics` (QoS 1). Throws
    // std::runtime_error when that has not happened within `timeout`.
    MqttProbe(int port, const std::vector<std::string>& topics, std::chrono::seconds timeout,
              const std::string& client_id = "tarnwick-bench-probe");
    ~MqttProbe();

    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    // Sends `payload` at QoS 1; libmosquitto writes it before returning,
    // unless too many are in flight, in which case serving the connection
    // sends it later.
    void Publish(const std::string& topic, const std::string& payload);

    // Serves the connection until the broker has acknowledged every publish
    // so far. Throws std::runtime_error when `deadline` passes first.
    void AwaitAcknowledged(std::chrono::steady_clock::time_point deadline);

    // Serves the connection until a message on `topic` whose payload starts
    // with `prefix` arrives, drops every message before it and returns it.
    // Throws ReadTimedOut (socket_reading.h) when `deadline` passes first.
    Message WaitFor(const std::string& topic, const std::string& prefix,
                    std::chrono::steady_clock::time_point deadline);

    // Serves the connection for `duration` and returns how many messages
    // arrived in that time (they are dropped).
    int ServeFor(std::chrono::milliseconds duration);

    // How many messages have arrived since the probe connected.
    long Received() const { return received_; }

private:
    // Turns libmosquitto's loop until `done()`; throws std::runtime_error
    // naming `what` was awaited when `deadline` passes first.
    void ServeUntil(const std::function<bool()>& done,
                    std::chrono::steady_clock::time_point deadline, const std::string& what);
    // One turn of libmosquitto's loop, waiting at most `wait` for the socket.
    void ServeOnce(std::chrono::steady_clock::duration wait);

    static void OnConnect(mosquitto*, void* self, int result);
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int);

    mosquitto* client_ = nullptr;
    std::deque<Message> inbox_;
    int connack_ = -1;  // the broker's answer, once it came
    int subscriptions_answered_ = 0;
    long received_ = 0;
    long published_ = 0;
    long acknowledged_ = 0;
    bool subscription_refused_ = false;
};

}  // namespace bench
