#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mqtttest {

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained;
};

// An MQTT client of the test's own on libmosquitto, with its network loop
// in a thread: subscribes, publishes and keeps what it received.
class TestClient {
public:
    struct Login {
        std::string cafile;  // non-empty: TLS
        std::string username;
        std::string password;
    };

    explicit TestClient(int port, const Login& login = {});
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Subscribes at QoS 1 and waits for the broker's answer.
    void Subscribe(const std::string& filter);
    // Publishes at QoS 1 and waits until the broker has it.
    void Publish(const std::string& topic, const std::string& payload, bool retained = false);

    std::vector<ReceivedMessage> Received() const;
    // The last payload seen on `topic`.
    std::optional<std::string> Last(const std::string& topic) const;
    // Waits until the last payload on `topic` is `payload`.
    bool WaitForLast(const std::string& topic, const std::string& payload,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::size_t CountOn(const std::string& topic) const;

private:
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);

    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<ReceivedMessage> received_;
};

}  // namespace mqtttest
