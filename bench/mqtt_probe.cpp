#include "bench/mqtt_probe.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "bench/socket_reading.h"
#include "bench/steady_now.h"

namespace bench {

namespace {

constexpr int kKeepaliveSeconds = 60;
constexpr int kQos = 1;
constexpr int kRefusedSubscription = 0x80;
constexpr std::chrono::milliseconds kLongestTurn{100};

std::runtime_error Failure(const std::string& what, int result) {
    return std::runtime_error(
        "probe client: " + what + ": " +
        (result == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(result)));
}

}  // namespace

MqttProbe::MqttProbe(int port, const std::vector<std::string>& topics, std::chrono::seconds timeout,
                     const std::string& client_id) {
    mosquitto_lib_init();
    client_ = mosquitto_new(client_id.c_str(), true, this);
    if (client_ == nullptr) {
        mosquitto_lib_cleanup();
        throw std::runtime_error(std::string("probe client: ") + std::strerror(errno));
    }
    // Neither Nagle here nor a delayed ACK from here may hold a command or
    // a state back: that time would not be the bridge's.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(client_, OnConnect);
    mosquitto_subscribe_callback_set(client_, OnSubscribe);
    mosquitto_message_callback_set(client_, OnMessage);
    mosquitto_publish_callback_set(client_, OnPublish);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    try {
        if (const int result = mosquitto_connect(client_, "127.0.0.1", port, kKeepaliveSeconds);
            result != MOSQ_ERR_SUCCESS) {
            throw Failure("cannot connect to port " + std::to_string(port), result);
        }
        ServeUntil([&] { return connack_ >= 0; }, deadline, "the broker's CONNACK");
        if (connack_ != 0) {
            throw std::runtime_error(std::string("probe client: the broker refused it: ") +
                                     mosquitto_connack_string(connack_));
        }
        for (const std::string& topic : topics) {
            if (const int result = mosquitto_subscribe(client_, nullptr, topic.c_str(), kQos);
                result != MOSQ_ERR_SUCCESS) {
                throw Failure("cannot subscribe to " + topic, result);
            }
        }
        ServeUntil([&] { return subscriptions_answered_ == static_cast<int>(topics.size()); },
                   deadline, "the broker's SUBACKs");
        if (subscription_refused_) {
            throw std::runtime_error("probe client: the broker refused a subscription");
        }
    } catch (...) {
        mosquitto_destroy(client_);
        mosquitto_lib_cleanup();
        throw;
    }
}

MqttProbe::~MqttProbe() {
    mosquitto_disconnect(client_);
    mosquitto_destroy(client_);
    mosquitto_lib_cleanup();
}

void MqttProbe::Publish(const std::string& topic, const std::string& payload) {
    const int result =
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), kQos, false);
    if (result != MOSQ_ERR_SUCCESS) {
        throw Failure("cannot publish on " + topic, result);
    }
    ++published_;
}

void MqttProbe::AwaitAcknowledged(std::chrono::steady_clock::time_point deadline) {
    ServeUntil([&] { return acknowledged_ == published_; }, deadline,
               "the broker's PUBACKs of " + std::to_string(published_) + " publishes");
}

MqttProbe::Message MqttProbe::WaitFor(const std::string& topic, const std::string& prefix,
                                      std::chrono::steady_clock::time_point deadline) {
    std::optional<Message> found;
    ServeUntil(
        [&] {
            while (!found && !inbox_.empty()) {
                Message message = std::move(inbox_.front());
                inbox_.pop_front();
                if (message.topic == topic &&
                    message.payload.compare(0, prefix.size(), prefix) == 0) {
                    found = std::move(message);
                }
            }
            return found.has_value();
        },
        deadline, topic + " " + prefix);
    return *found;
}

int MqttProbe::ServeFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    int arrived = 0;
    for (auto now = std::chrono::steady_clock::now(); now < end;
         now = std::chrono::steady_clock::now()) {
        ServeOnce(end - now);
        arrived += static_cast<int>(inbox_.size());
        inbox_.clear();
    }
    return arrived;
}

void MqttProbe::ServeUntil(const std::function<bool()>& done,
                           std::chrono::steady_clock::time_point deadline,
                           const std::string& what) {
    while (!done()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            throw ReadTimedOut("probe client: timed out waiting for " + what);
        }
        ServeOnce(deadline - now);
    }
}

void MqttProbe::ServeOnce(std::chrono::steady_clock::duration wait) {
    const auto turn = std::min(std::chrono::ceil<std::chrono::milliseconds>(wait), kLongestTurn);
    if (const int result = mosquitto_loop(client_, static_cast<int>(turn.count()), 1);
        result != MOSQ_ERR_SUCCESS) {
        throw Failure("lost the broker", result);
    }
    if (const int fd = mosquitto_socket(client_); fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
}

void MqttProbe::OnConnect(mosquitto*, void* self, int result) {
    static_cast<MqttProbe*>(self)->connack_ = result;
}

void MqttProbe::OnSubscribe(mosquitto*, void* self, int, int count, const int* granted) {
    auto* probe = static_cast<MqttProbe*>(self);
    ++probe->subscriptions_answered_;
    probe->subscription_refused_ =
        probe->subscription_refused_ ||
        std::any_of(granted, granted + count, [](int qos) { return qos >= kRefusedSubscription; });
}

void MqttProbe::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    const auto* payload = static_cast<const char*>(message->payload);
    auto* probe = static_cast<MqttProbe*>(self);
    ++probe->received_;
    probe->inbox_.push_back(
        {message->topic,
         payload == nullptr ? std::string()
                            : std::string(payload, static_cast<std::size_t>(message->payloadlen)),
         SteadyNowNs()});
}

void MqttProbe::OnPublish(mosquitto*, void* self, int) {
    ++static_cast<MqttProbe*>(self)->acknowledged_;
}

}  // namespace bench
