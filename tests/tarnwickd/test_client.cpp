/*
 * Wraps a libmosquitto client whose network loop runs in a thread of its own. That thread calls
 * OnMessage, which appends to received_, while the test's thread searches the same list; mutex_
 * guards it on both sides. The waiting methods poll those searches until the wanted message is
 * there or the time is up.
 */
#include "test_client.h"

#include <mosquitto.h>

#include <stdexcept>

#include "child_process.h"

namespace mqtttest {

TestClient::TestClient(int port, const Login& login) {
    mosquitto_lib_init();
    // Without an id the library makes up a random one, which it allows only with a clean session.
    // The last argument comes back to OnMessage as self.
    client_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(client_, OnMessage);
    if (!login.cafile.empty()) {
        mosquitto_tls_set(client_, login.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (!login.username.empty()) {
        mosquitto_username_pw_set(client_, login.username.c_str(), login.password.c_str());
    }
    if (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
        // The destructor does not run for an object whose constructor throws, so the client is
        // freed here.
        mosquitto_destroy(client_);
        throw std::runtime_error("the test client cannot connect to port " + std::to_string(port));
    }
}

TestClient::~TestClient() {
    // The order matters: loop_stop without force waits for the thread, which ends only after a
    // disconnect, and the client may be freed only once no thread uses it.
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
}

void TestClient::Subscribe(const std::string& filter) {
    // A publish of our own on a marker topic comes back once the broker has
    // handled everything sent before it, the subscription included.
    // Each subscription waits for a marker of its own: an earlier one's has
    // come back already.
    mosquitto_subscribe(client_, nullptr, filter.c_str(), 1);
    // The object's address keeps apart the markers of clients that live at the same time.
    const std::string marker =
        "tarnwick-test/marker/" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    mosquitto_subscribe(client_, nullptr, marker.c_str(), 1);
    // Counted before the publish, so that the new marker cannot slip into the old count. The third
    // Subscribe of a client typically finds 2 markers and waits for a third.
    const std::size_t markers_before = CountOn(marker);
    mosquitto_publish(client_, nullptr, marker.c_str(), 1, "x", 1, false);
    if (!Eventually([&] { return CountOn(marker) > markers_before; }, std::chrono::seconds(10))) {
        throw std::runtime_error("the subscription to " + filter + " was not answered");
    }
}

void TestClient::Publish(const std::string& topic, const std::string& payload, bool retained) {
    mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, retained);
}

// Returns a copy, which the network thread cannot change. It includes the marker messages of
// Subscribe.
std::vector<ReceivedMessage> TestClient::Received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

// Searches from the newest message back. No message gives nullopt, which differs from an empty
// payload, so WaitForLast with "" still waits for a real message.
std::optional<std::string> TestClient::Last(const std::string& topic) const {
    const std::lock_guard lock(mutex_);
    for (auto it = received_.rbegin(); it != received_.rend(); ++it) {
        if (it->topic == topic) {
            return it->payload;
        }
    }
    return std::nullopt;
}

bool TestClient::WaitForLast(const std::string& topic, const std::string& payload,
                             std::chrono::milliseconds timeout) const {
    return Eventually([&] { return Last(topic) == payload; }, timeout);
}

std::size_t TestClient::CountOn(const std::string& topic) const {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const ReceivedMessage& message : received_) {
        count += message.topic == topic ? 1 : 0;
    }
    return count;
}

void TestClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<TestClient*>(self);
    const std::lock_guard lock(client->mutex_);
    // The library frees the message after the callback, so everything is copied. An empty message
    // can have a null payload, and the bytes have no terminating zero to rely on.
    const char* payload = static_cast<const char*>(message->payload);
    client->received_.push_back(
        {message->topic,
         payload == nullptr ? std::string()
                            : std::string(payload, static_cast<std::size_t>(message->payloadlen)),
         message->retain});
}

}  // namespace mqtttest
