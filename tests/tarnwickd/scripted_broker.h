#pragma once

// A broker of the test's own, served by the loop under test: it answers the
// CONNECT and then says only what the case needs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwickd/event_loop.h"

namespace mqtttest {

using tarnwickd::EventLoop;

// Accepts the link on a free loopback port, answers each CONNECT with an
// MQTT 5 CONNACK and `after_connack`, and then answers nothing (no ping),
// unless told to acknowledge each QoS 1 PUBLISH. Notes the topics published
// and a DISCONNECT.
class ScriptedBroker {
public:
    enum class Acknowledges { kNothing, kPublishes };

    ScriptedBroker(EventLoop& loop, std::string after_connack,
                   Acknowledges acknowledges = Acknowledges::kNothing)
        : loop_(loop), after_connack_(std::move(after_connack)), acknowledges_(acknowledges) {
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
    // Sends the link a PUBLISH at QoS 0 on `topic`.
    void Send(const std::string& topic, const std::string& payload) {
        // Topic, no properties, payload; short enough for a one-byte length.
        const std::string body = std::string(1, static_cast<char>(topic.size() >> 8)) +
                                 static_cast<char>(topic.size() & 0xFF) + topic + '\0' + payload;
        Reply(std::string("\x30", 1) + static_cast<char>(body.size()) + body);
    }
    const std::vector<std::string>& Published() const { return published_; }
    bool Disconnected() const { return disconnected_; }

private:
    void Accept() {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        Hang();  // a reconnect: the link has let the old connection go
        client_ = client;
        answered_ = false;
        input_.clear();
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
            Reply(std::string("\x20\x03\x00\x00\x00", 5) + after_connack_);
            answered_ = true;
            return;  // the CONNECT itself
        }
        input_.append(buffer, static_cast<std::size_t>(got));
        ReadPackets();
    }

    void Reply(const std::string& reply) {
        ASSERT_EQ(write(client_, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
    }

    // The packets complete in the input: a fixed header, a remaining length
    // as a variable byte integer, the rest.
    void ReadPackets() {
        while (input_.size() >= 2) {
            std::size_t length = 0;
            std::size_t at = 1;
            for (int shift = 0; at < input_.size(); shift += 7) {
                const auto byte = static_cast<unsigned char>(input_[at++]);
                length |= static_cast<std::size_t>(byte & 0x7F) << shift;
                if ((byte & 0x80) == 0) {
                    break;
                }
            }
            if (input_.size() < at + length) {
                return;
            }
            const std::string body = input_.substr(at, length);
            const auto type = static_cast<unsigned char>(input_[0]);
            input_.erase(0, at + length);
            if ((type & 0xF0) == 0xE0) {
                disconnected_ = true;
            } else if ((type & 0xF6) == 0x32) {  // PUBLISH at QoS 1
                const std::size_t topic_length = static_cast<unsigned char>(body[0]) * 256u +
                                                 static_cast<unsigned char>(body[1]);
                published_.push_back(body.substr(2, topic_length));
                if (acknowledges_ == Acknowledges::kPublishes) {
                    // PUBACK with the packet id; success needs no reason code.
                    Reply(std::string("\x40\x02", 2) + body.substr(2 + topic_length, 2));
                }
            }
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
    Acknowledges acknowledges_;
    std::string input_;
    std::vector<std::string> published_;
    bool disconnected_ = false;
    int listener_ = -1;
    int port_ = 0;
    int client_ = -1;
    bool answered_ = false;
    EventLoop::SourceId listen_source_ = 0;
    EventLoop::SourceId client_source_ = 0;
};

}  // namespace mqtttest
