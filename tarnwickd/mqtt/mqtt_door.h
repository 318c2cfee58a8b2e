#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "relayops/board_profile.h"
#include "relayops/command_executor.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/log_limiter.h"
#include "tarnwickd/mqtt/broker_link.h"
#include "tarnwickd/mqtt/relay_bridge.h"
#include "tarnwickd/mqtt/topics.h"
#include "tarnwickd/service_options.h"

namespace tarnwickd {

// The board's MQTT door as the service runs it when a broker is configured:
// libmosquitto, the board's topics, the link to the broker and, once the
// board is bound, the bridge between them and the executor.
class MqttDoor {
public:
    // `options` must hold a broker; `version` goes in the discovery configs.
    // `loop`, `options`, `log` and `repeated` must outlive the door. With
    // --remove-discovery the link serves nothing and has a
    // client id of its own, so that it takes no session from a running
    // service.
    MqttDoor(EventLoop& loop, const ServiceOptions& options, std::string version, std::ostream& log,
             LogLimiter& repeated);
    MqttDoor(const MqttDoor&) = delete;
    MqttDoor& operator=(const MqttDoor&) = delete;

    // The configuration error, or nothing when the link can connect.
    std::optional<std::string> Configure() { return link_.Configure(); }

    BrokerLink& Link() { return link_; }
    const Topics& BoardTopics() const { return topics_; }

    // Starts serving the board through `executor` (which must outlive the
    // door), named and with the pulse lengths of `profile`, and connecting;
    // `fatal` is told of a failure no retry can cure.
    void Serve(relayops::CommandExecutor& executor, const relayops::BoardProfile& profile,
               std::function<void(const std::string& reason)> fatal);

    // Publishes offline and disconnects; returns what to log.
    std::string Stop() { return link_.Stop(); }

private:
    const MosquittoLibrary library_;
    EventLoop& loop_;
    const ServiceOptions& options_;
    std::string version_;
    std::ostream& log_;
    LogLimiter& repeated_;
    Topics topics_;
    BrokerLink link_;
    std::optional<RelayBridge> bridge_;
};

}  // namespace tarnwickd
