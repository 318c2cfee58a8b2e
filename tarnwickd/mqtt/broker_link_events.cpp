// The end of the link (its clean close once the broker has taken what was
// sent) and libmosquitto's callbacks, which hand each event to the link and
// never let an exception through into the library.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include "tarnwickd/mqtt/broker_link.h"

namespace tarnwickd {

void BrokerLink::Close() {
    if (closing_) {
        return;
    }
    closing_ = true;
    connected_at_close_ = state_ == State::kConnected;
    if (!connected_at_close_) {
        FinishClose();
        return;
    }
    if (settings_.serves) {
        Send(topics_.Availability(), settings_.offline, true);
    }
    // libmosquitto holds back messages beyond its in-flight window and drops
    // them at a disconnect, so the states and `offline` are seen through
    // first.
    DisconnectOnceAcknowledged();
}

void BrokerLink::DisconnectOnceAcknowledged() {
    if (disconnect_sent_ || state_ != State::kConnected || unacknowledged_ != 0) {
        return;
    }
    disconnect_sent_ = true;
    // The broker drops the will on a clean DISCONNECT.
    mosquitto_disconnect(client_);
}

void BrokerLink::FinishClose() {
    if (state_ == State::kClosed) {
        return;
    }
    closed_cleanly_ = disconnect_sent_ && unacknowledged_ == 0;
    state_ = State::kClosed;
    loop_.Disarm(retry_timer_);
    loop_.Disarm(keepalive_timer_);
    if (handlers_.closed) {
        handlers_.closed();
    }
}

std::string BrokerLink::CloseOutcome() const {
    if (!connected_at_close_) {
        return "not connected to " + url_;
    }
    const std::string published =
        settings_.serves ? "published " + settings_.offline : std::string("published");
    return published + (Closed() && closed_cleanly_
                            ? " and disconnected"
                            : ", but the broker did not take everything in time");
}

std::string BrokerLink::Address() const {
    const std::string& host = settings_.broker.host;
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(settings_.broker.tcp_port);
}

void BrokerLink::OnConnect(mosquitto*, void* self, int reason, int, const mqtt5__property*) {
    auto* link = static_cast<BrokerLink*>(self);
    link->guard_.Run([&] { link->connack_ = reason; });
}

void BrokerLink::OnDisconnect(mosquitto*, void* self, int reason, const mqtt5__property*) {
    auto* link = static_cast<BrokerLink*>(self);
    link->guard_.Run([&] {
        // With messages queued, libmosquitto reads on after the broker's
        // DISCONNECT and tells of the closed socket again, without the reason.
        if (!link->disconnect_) {
            link->disconnect_ = reason;
        }
    });
}

void BrokerLink::OnMessage(mosquitto*, void* self, const mosquitto_message* message,
                           const mqtt5__property*) {
    auto* link = static_cast<BrokerLink*>(self);
    link->guard_.Run([&] {
        if (!link->handlers_.message) {
            return;
        }
        const char* payload = static_cast<const char*>(message->payload);
        link->handlers_.message(
            message->topic,
            payload == nullptr
                ? std::string_view()
                : std::string_view(payload, static_cast<std::size_t>(message->payloadlen)));
    });
}

void BrokerLink::OnSubscribe(mosquitto*, void* self, int, int count, const int* granted,
                             const mqtt5__property*) {
    auto* link = static_cast<BrokerLink*>(self);
    link->guard_.Run([&] {
        for (int i = 0; i < count; ++i) {
            if (granted[i] >= 0x80) {
                // No command can reach the board through this broker.
                link->log_.Write(Priority::kError,
                                 std::string("the broker refused a subscription (") +
                                     mosquitto_reason_string(granted[i]) + "): check the ACL for " +
                                     link->topics_.CommandFilter() + " and " +
                                     link->topics_.HomeAssistantStatus());
            }
        }
    });
}

void BrokerLink::OnPublish(mosquitto*, void* self, int, int reason, const mqtt5__property*) {
    auto* link = static_cast<BrokerLink*>(self);
    link->guard_.Run([&] {
        link->unacknowledged_ = std::max(0, link->unacknowledged_ - 1);
        if (reason >= 0x80) {
            ++link->refused_;
        }
        if (reason >= 0x80 && !link->publish_refused_) {
            link->publish_refused_ = true;
            link->log_.Write(Priority::kWarning, std::string("the broker refused a message (") +
                                                     mosquitto_reason_string(reason) +
                                                     "): check the ACL for " +
                                                     link->topics_.Base() + "/#");
        }
    });
}

}  // namespace tarnwickd
