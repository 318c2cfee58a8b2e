#pragma once

#include <string>

#include "mqtt/topics.h"

namespace mqtt {

// The Home Assistant MQTT discovery config of relay `relay` (1..8) as a
// switch entity: its name, unique_id, the command, state and availability
// topics with their payloads, and the device block that groups the eight
// relays of one board. `name` is the entity's name; `version` goes to
// sw_version. One JSON object on one line; bytes that are not UTF-8 become
// U+FFFD.
std::string DiscoveryConfigJson(const Topics& topics, const std::string& board, int relay,
                                const std::string& name, const std::string& version);

}  // namespace mqtt
