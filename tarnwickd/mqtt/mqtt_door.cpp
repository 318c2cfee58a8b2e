#include "tarnwickd/mqtt/mqtt_door.h"

#include <utility>

namespace tarnwickd {

namespace {

LinkSettings LinkSettingsOf(const ServiceOptions& options) {
    return {.broker = *options.broker,
            .client_id = "tarnwickd-" + options.board +
                         (options.remove_discovery ? "-remove-discovery" : ""),
            .board = options.board,
            .username = options.username,
            .password = options.password,
            .cafile = options.cafile,
            .certfile = options.certfile,
            .keyfile = options.keyfile,
            .offline = options.availability_offline,
            .serves = !options.remove_discovery};
}

}  // namespace

MqttDoor::MqttDoor(EventLoop& loop, const ServiceOptions& options, std::string version,
                   std::ostream& log, LogLimiter& repeated)
    : loop_(loop),
      options_(options),
      version_(std::move(version)),
      log_(log),
      repeated_(repeated),
      topics_(options.board, options.base_topic, options.discovery_prefix, options.birth_topic),
      link_(loop, LinkSettingsOf(options), topics_, log, repeated) {}

void MqttDoor::Serve(relayops::CommandExecutor& executor, const relayops::BoardProfile& profile,
                     std::function<void(const std::string& reason)> fatal) {
    bridge_.emplace(loop_, executor,
                    BridgeSettings{.board = options_.board,
                                   .discovery = options_.discovery,
                                   .relay_names = profile.names,
                                   .version = version_,
                                   .online = options_.availability_online,
                                   .offline = options_.availability_offline,
                                   .pulse_durations = profile.pulse_durations},
                    topics_, link_, log_, repeated_);
    link_.Start({
        [this](std::string_view topic, std::string_view payload) {
            bridge_->HandleMessage(topic, payload, EventLoop::Clock::now());
        },
        [this] { bridge_->PublishEverything(); },
        std::move(fatal),
    });
}

}  // namespace tarnwickd
