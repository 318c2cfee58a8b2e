#include "tarnwickd/mqtt/discovery.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tarnwickd {

namespace {

using Json = nlohmann::ordered_json;

// The device every entity of the board sits on, with the link to its web
// panel when there is one.
Json DeviceBlock(const Topics& topics, const DiscoveryDevice& device) {
    Json block = {
        {"identifiers", Json::array({topics.DeviceId()})},
        {"name", "Tarnwick " + device.board},
        {"manufacturer", "Tarnwick"},
        {"model", "Parallel-port relay board"},
        {"sw_version", device.version},
    };
    if (!device.configuration_url.empty()) {
        block["configuration_url"] = device.configuration_url;
    }
    return block;
}

// What every entity of the board shares: its ids, the availability and the
// device it sits on.
Json Entity(const Topics& topics, const DiscoveryDevice& device, const std::string& name,
            const std::string& unique_id, const std::string& entity_id) {
    return {
        {"name", name},
        {"unique_id", unique_id},
        {"default_entity_id", entity_id},
        {"availability_topic", topics.Availability()},
        {"payload_available", device.online},
        {"payload_not_available", device.offline},
        {"qos", 1},
        {"device", DeviceBlock(topics, device)},
        // No support_url: the project has no web page to point at.
        {"origin", {{"name", "Tarnwick"}, {"sw_version", device.version}}},
    };
}

// What a switch and its button share. Commands are never retained: a
// retained command would act again on every reconnect.
Json Common(const Topics& topics, const DiscoveryDevice& device, const std::string& name,
            const std::string& unique_id, const std::string& entity_id,
            const std::string& command_topic, bool enabled) {
    Json config = Entity(topics, device, name, unique_id, entity_id);
    config["command_topic"] = command_topic;
    config["retain"] = false;
    // Home Assistant's default is true; it reads the key only when it first
    // sees the entity.
    if (!enabled) {
        config["enabled_by_default"] = false;
    }
    return config;
}

// Names are checked to be UTF-8 when they are read; should one slip
// through, a replacement character beats an exception in the bridge.
std::string Dump(const Json& config) {
    return config.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A switch on `command_topic` whose state comes on `state_topic`.
std::string Switch(const Topics& topics, const DiscoveryDevice& device, const std::string& name,
                   const std::string& unique_id, const std::string& command_topic,
                   const std::string& state_topic, bool enabled) {
    Json config = Common(topics, device, name, unique_id, EntityId("switch", unique_id),
                         command_topic, enabled);
    config["state_topic"] = state_topic;
    config["payload_on"] = "ON";
    config["payload_off"] = "OFF";
    config["state_on"] = "ON";
    config["state_off"] = "OFF";
    config["optimistic"] = false;
    return Dump(config);
}

}  // namespace

bool RelayEnabledByDefault(const relayops::BoardProfile& profile, int relay) {
    if (profile.unnamed_relays_enabled ||
        !profile.names[static_cast<std::size_t>(relay - 1)].empty()) {
        return true;
    }
    return std::all_of(profile.names.begin(), profile.names.end(),
                       [](const std::string& name) { return name.empty(); });
}

std::string SwitchConfigJson(const Topics& topics, const DiscoveryDevice& device, int relay,
                             const std::string& name, bool enabled) {
    return Switch(topics, device, name, topics.SwitchId(relay), topics.RelaySet(relay),
                  topics.RelayState(relay), enabled);
}

std::string GroupSwitchConfigJson(const Topics& topics, const DiscoveryDevice& device,
                                  const std::string& group_id, const std::string& name) {
    return Switch(topics, device, name, topics.GroupSwitchId(group_id), topics.GroupSet(group_id),
                  topics.GroupState(group_id), true);
}

std::string ButtonConfigJson(const Topics& topics, const DiscoveryDevice& device, int relay,
                             const std::string& name, std::chrono::milliseconds pulse,
                             bool enabled) {
    Json config =
        Common(topics, device, name, topics.ButtonId(relay),
               EntityId("button", topics.ButtonId(relay)), topics.RelayPulse(relay), enabled);
    config["payload_press"] = std::to_string(pulse.count());
    return Dump(config);
}

std::string CycleButtonConfigJson(const Topics& topics, const DiscoveryDevice& device, int relay,
                                  const std::string& name, bool enabled) {
    Json config =
        Common(topics, device, name, topics.CycleButtonId(relay),
               EntityId("button", topics.CycleButtonId(relay)), topics.RelayCycle(relay), enabled);
    config["device_class"] = "restart";
    config["payload_press"] = "PRESS";
    return Dump(config);
}

std::string ByteSensorConfigJson(const Topics& topics, const DiscoveryDevice& device) {
    Json config = Entity(topics, device, "Relay byte", topics.ByteSensorId(),
                         EntityId("sensor", topics.ByteSensorId()));
    // The byte state's JSON, which goes out on every latch, holds it.
    config["state_topic"] = topics.State();
    config["value_template"] = "{{ value_json.byte }}";
    config["entity_category"] = "diagnostic";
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
