#include "tarnwickd/mqtt/topics.h"

#include "relayops/relay_status.h"

namespace tarnwickd {

std::string DefaultBaseTopic(const std::string& board) {
    return "tarnwick/" + board;
}

Topics::Topics(const std::string& board, const std::string& base,
               const std::string& discovery_prefix, const std::string& birth_topic)
    : board_(board), base_(base), discovery_prefix_(discovery_prefix), birth_topic_(birth_topic) {}

std::string Topics::RelaySet(int relay) const {
    return base_ + "/relay/" + std::to_string(relay) + "/set";
}

std::string Topics::RelayPulse(int relay) const {
    return base_ + "/relay/" + std::to_string(relay) + "/pulse";
}

std::string Topics::RelayState(int relay) const {
    return base_ + "/relay/" + std::to_string(relay) + "/state";
}

std::string Topics::SwitchConfig(int relay) const {
    return discovery_prefix_ + "/switch/" + SwitchId(relay) + "/config";
}

std::string Topics::ButtonConfig(int relay) const {
    return discovery_prefix_ + "/button/" + ButtonId(relay) + "/config";
}

std::vector<std::string> Topics::DiscoveryConfigs() const {
    std::vector<std::string> configs;
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        configs.push_back(SwitchConfig(relay));
    }
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        configs.push_back(ButtonConfig(relay));
    }
    return configs;
}

std::string Topics::SwitchId(int relay) const {
    return DeviceId() + "_" + std::to_string(relay);
}

std::string Topics::ButtonId(int relay) const {
    return SwitchId(relay) + "_pulse";
}

}  // namespace tarnwickd
