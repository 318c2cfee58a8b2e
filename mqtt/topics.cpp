/*
 * Builds topics by joining strings: those for commands and states start from a base fixed at
 * construction, those for discovery from the prefix. Relay 3 of board `lab` is set on
 * `tarnwick/lab/relay/3/set`.
 */
#include "mqtt/topics.h"

namespace mqtt {

Topics::Topics(const std::string& board, const std::string& discovery_prefix)
    : board_(board), base_("tarnwick/" + board), discovery_prefix_(discovery_prefix) {}

std::string Topics::RelaySet(int relay) const {
    return base_ + "/relay/" + std::to_string(relay) + "/set";
}

std::string Topics::RelayPulse(int relay) const {
    return base_ + "/relay/" + std::to_string(relay) + "/pulse";
}

std::string Topics::RelayState(int relay) const {
    return base_ + "/relay/" + std::to_string(relay) + "/state";
}

std::string Topics::DiscoveryConfig(int relay) const {
    return discovery_prefix_ + "/switch/" + UniqueId(relay) + "/config";
}

// Joined with underscores, as a slash would add a level to the discovery topic.
std::string Topics::UniqueId(int relay) const {
    return DeviceId() + "_" + std::to_string(relay);
}

}  // namespace mqtt
