#pragma once

#include <chrono>
#include <string>

#include "tarnwickd/mqtt/topics.h"

namespace tarnwickd {

// What every discovery config of one board shares: the device and origin
// blocks, and the payloads of the availability topic.
struct DiscoveryDevice {
    std::string board;
    std::string version;  // sw_version of the device and the origin
    std::string online;
    std::string offline;
    std::string configuration_url{};  // the web panel (PanelUrl); empty: no link
};

// Whether Home Assistant shows relay `relay`'s entities from the start: a
// relay without a name is hidden once another relay of the board has one
// (it is likely not wired), unless the profile enables unnamed relays. A
// board without names shows all eight, since nothing tells them apart.
bool RelayEnabledByDefault(const relayops::BoardProfile& profile, int relay);

// The Home Assistant MQTT discovery config of relay `relay` (1..8) as a
// switch entity named `name`: its ids, the command, state and availability
// topics with their payloads, and the device block that groups the relays
// of one board. One JSON object on one line; bytes that are not UTF-8
// become U+FFFD. `enabled`: see RelayEnabledByDefault.
std::string SwitchConfigJson(const Topics& topics, const DiscoveryDevice& device, int relay,
                             const std::string& name, bool enabled = true);

// The config of the relay's pulse button, named `name`: a press publishes
// `pulse` in milliseconds to the relay's pulse topic.
std::string ButtonConfigJson(const Topics& topics, const DiscoveryDevice& device, int relay,
                             const std::string& name, std::chrono::milliseconds pulse,
                             bool enabled = true);

// The config of the relay's power cycle button, named `name`: a press
// publishes PRESS to the relay's cycle topic, for the profile's cycle length.
std::string CycleButtonConfigJson(const Topics& topics, const DiscoveryDevice& device, int relay,
                                  const std::string& name, bool enabled = true);

// The config of the diagnostic sensor that shows the loads' byte, in
// decimal, from the byte state.
std::string ByteSensorConfigJson(const Topics& topics, const DiscoveryDevice& device);

// The config of a group's switch: the group `name`, served under its
// GroupId `group_id`.
std::string GroupSwitchConfigJson(const Topics& topics, const DiscoveryDevice& device,
                                  const std::string& group_id, const std::string& name);

// `domain`.`object` with the object id as Home Assistant takes it: lower
// case, and anything but letters, digits and _ made _.
std::string EntityId(const std::string& domain, const std::string& object);

}  // namespace tarnwickd
