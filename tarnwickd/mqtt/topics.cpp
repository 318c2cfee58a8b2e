/*
 * Builds the topic and id strings for one board from the four strings given to the constructor;
 * nothing here connects or publishes. Command and state topics hang off the base topic, while
 * discovery topics wrap an object id in the discovery prefix. Relays are numbered from 1 and not
 * range-checked here. Group methods take an id that GroupId has already made, not the group's
 * name.
 */
#include "tarnwickd/mqtt/topics.h"

#include "relayops/relay_status.h"

namespace tarnwickd {

std::string DefaultBaseTopic(const std::string& board) {
    return "tarnwick/" + board;
}

std::optional<std::string> GroupId(std::string_view name) {
    constexpr const char* kHex = "0123456789abcdef";
    std::string id;
    for (const char c : name) {
        if (c >= 'A' && c <= 'Z') {
            id += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            // An underscore is not let through here, since it marks an encoded byte: "A_b" becomes
            // "a_5fb", which no other spelling but "a_b" can give.
            id += c;
        } else {
            // Where char is signed, a byte from 0x80 up would be negative and index outside kHex;
            // as unsigned, the high half gives 0 to 15.
            const auto byte = static_cast<unsigned char>(c);
            id += '_';
            id += kHex[byte >> 4];
            id += kHex[byte & 0x0F];
        }
        // The limit counts the encoded length, not the name's: 32 spaces make 96 characters and
        // still fit, a 33rd makes 99 and gives nothing. An empty name passes and gives an empty
        // id.
        if (id.size() > kLongestGroupId) {
            return std::nullopt;
        }
    }
    return id;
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

std::string Topics::RelayCycle(int relay) const {
    return base_ + "/relay/" + std::to_string(relay) + "/cycle";
}

std::string Topics::RelayState(int relay) const {
    return base_ + "/relay/" + std::to_string(relay) + "/state";
}

// The id goes in unchanged, so a raw name with a slash in it would add a topic level.
std::string Topics::GroupSet(const std::string& group_id) const {
    return base_ + "/group/" + group_id + "/set";
}

std::string Topics::GroupState(const std::string& group_id) const {
    return base_ + "/group/" + group_id + "/state";
}

std::string Topics::SwitchConfig(int relay) const {
    return discovery_prefix_ + "/switch/" + SwitchId(relay) + "/config";
}

std::string Topics::ButtonConfig(int relay) const {
    return discovery_prefix_ + "/button/" + ButtonId(relay) + "/config";
}

std::string Topics::CycleButtonConfig(int relay) const {
    return discovery_prefix_ + "/button/" + CycleButtonId(relay) + "/config";
}

std::string Topics::GroupSwitchConfig(const std::string& group_id) const {
    return discovery_prefix_ + "/switch/" + GroupSwitchId(group_id) + "/config";
}

std::string Topics::ByteSensorConfig() const {
    return discovery_prefix_ + "/sensor/" + ByteSensorId() + "/config";
}

// With the default profile of the declaration, the supplies and groups are whatever an untouched
// BoardProfile holds.
std::vector<std::string> Topics::DiscoveryConfigs(const relayops::BoardProfile& profile) const {
    std::vector<std::string> configs;
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        configs.push_back(SwitchConfig(relay));
    }
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        configs.push_back(ButtonConfig(relay));
    }
    configs.push_back(ByteSensorConfig());
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        // Rules are indexed from 0 and relays from 1, so relay 1 reads rules[0].
        if (profile.rules[static_cast<std::size_t>(relay - 1)].supply) {
            configs.push_back(CycleButtonConfig(relay));
        }
    }
    for (const relayops::RelayGroup& group : profile.groups) {
        // A group whose name is too long for an id is left out, and the rest still get their
        // configs.
        if (const std::optional<std::string> id = GroupId(group.name)) {
            configs.push_back(GroupSwitchConfig(*id));
        }
    }
    return configs;
}

// The pulse and cycle button ids extend this one: board "lab", relay 3 gives "tarnwick_lab_3" and
// then "tarnwick_lab_3_pulse". Changing its form changes their discovery topics too.
std::string Topics::SwitchId(int relay) const {
    return DeviceId() + "_" + std::to_string(relay);
}

std::string Topics::ButtonId(int relay) const {
    return SwitchId(relay) + "_pulse";
}

std::string Topics::CycleButtonId(int relay) const {
    return SwitchId(relay) + "_cycle";
}

// The "_group_" part keeps a group named "3" apart from relay 3: "tarnwick_lab_group_3" against
// "tarnwick_lab_3".
std::string Topics::GroupSwitchId(const std::string& group_id) const {
    return DeviceId() + "_group_" + group_id;
}

}  // namespace tarnwickd
