#include "tarnwickd/mqtt/discovery.h"

#include <nlohmann/json.hpp>

namespace tarnwickd {

namespace {

using Json = nlohmann::ordered_json;

// What a switch and its button share. Commands are never retained: a
// retained command would act again on every reconnect.
Json Common(const Topics& topics, const DiscoveryDevice& device, const std::string& name,
            const std::string& unique_id, const std::string& entity_id,
            const std::string& command_topic) {
    return {
        {"name", name},
        {"unique_id", unique_id},
        {"default_entity_id", entity_id},
        {"command_topic", command_topic},
        {"availability_topic", topics.Availability()},
        {"payload_available", device.online},
        {"payload_not_available", device.offline},
        {"qos", 1},
        {"retain", false},
        {"device",
         {
             {"identifiers", Json::array({topics.DeviceId()})},
             {"name", "Tarnwick " + device.board},
             {"manufacturer", "Tarnwick"},
             {"model", "Parallel-port relay board"},
             {"sw_version", device.version},
         }},
        // No support_url: the project has no web page to point at.
        {"origin", {{"name", "Tarnwick"}, {"sw_version", device.version}}},
    };
}

// Names are checked to be UTF-8 when they are read; should one slip
// through, a replacement character beats an exception in the bridge.
std::string Dump(const Json& config) {
    return config.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A switch on `command_topic` whose state comes on `state_topic`.
std::string Switch(const Topics& topics, const DiscoveryDevice& device, const std::string& name,
                   const std::string& unique_id, const std::string& command_topic,
                   const std::string& state_topic) {
    Json config =
        Common(topics, device, name, unique_id, EntityId("switch", unique_id), command_topic);
    config["state_topic"] = state_topic;
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    config["state_on"] = "ON";
    config["state_off"] = "OFF";
    config["optimistic"] = false;
    return Dump(config);
}

}  // namespace

std::string SwitchConfigJson(const Topics& topics, const DiscoveryDevice& device, int relay,
                             const std::string& name) {
    return Switch(topics, device, name, topics.SwitchId(relay), topics.RelaySet(relay),
                  topics.RelayState(relay));
}

std::string GroupSwitchConfigJson(const Topics& topics, const DiscoveryDevice& device,
                                  const std::string& group_id, const std::string& name) {
    return Switch(topics, device, name, topics.GroupSwitchId(group_id), topics.GroupSet(group_id),
                  topics.GroupState(group_id));
}

std::string ButtonConfigJson(const Topics& topics, const DiscoveryDevice& device, int relay,
                             const std::string& name, std::chrono::milliseconds pulse) {
    Json config = Common(topics, device, name, topics.ButtonId(relay),
                         EntityId("button", topics.ButtonId(relay)), topics.RelayPulse(relay));
    config["payload_press"] = std::to_string(pulse.count());
    return Dump(config);
}

std::string CycleButtonConfigJson(const Topics& topics, const DiscoveryDevice& device, int relay,
                                  const std::string& name) {
    Json config = Common(topics, device, name, topics.CycleButtonId(relay),
                         EntityId("button", topics.CycleButtonId(relay)), topics.RelayCycle(relay));
    config["device_class"] = "restart";
    config["payload_press"] = "PRESS";
    return Dump(config);
}

std::string EntityId(const std::string& domain, const std::string& object) {
    std::string id = domain + ".";
    for (const char c : object) {
        if (c >= 'A' && c <= 'Z') {
            id += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            id += c;
        } else {
            id += '_';
        }
    }
    return id;
}

}  // namespace tarnwickd
