#include "mqtt/discovery.h"

#include <nlohmann/json.hpp>

namespace mqtt {

std::string DiscoveryConfigJson(const Topics& topics, const std::string& board, int relay,
                                const std::string& name, const std::string& version) {
    // Commands are never retained: a retained command would switch the relay
    // again on every reconnect.
    const nlohmann::ordered_json config = {
        {"name", name},
        {"unique_id", topics.UniqueId(relay)},
        {"object_id", topics.UniqueId(relay)},
        {"command_topic", topics.RelaySet(relay)},
        {"state_topic", topics.RelayState(relay)},
        {"availability_topic", topics.Availability()},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"state_on", "ON"},
        {"state_off", "OFF"},
        {"qos", 1},
        {"retain", false},
        {"optimistic", false},
        {"device",
         {
             {"identifiers", nlohmann::ordered_json::array({topics.DeviceId()})},
             {"name", "Tarnwick " + board},
             {"manufacturer", "Tarnwick"},
             {"model", "Parallel-port relay board"},
             {"sw_version", version},
         }},
    };
    // Names are checked to be UTF-8 when they are read; should one slip
    // through, a replacement character beats an exception in the bridge.
    return config.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace mqtt
