#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relayops/board_profile.h"

namespace tarnwickd {

// Where Home Assistant announces `online` when it (re)starts, unless told
// otherwise.
inline constexpr const char* kDefaultBirthTopic = "homeassistant/status";

// The longest topic level a group's name may become; a longer name is not
// served on MQTT.
inline constexpr std::size_t kLongestGroupId = 96;

// tarnwick/<board>: the base topic when none is set.
std::string DefaultBaseTopic(const std::string& board);

// The topic level and discovery object id of the group named `name`: ASCII
// letters made lower case, digits and `-` as they are, every other byte as
// `_` and its two hex digits ("Bench PSU" is "bench_20psu"). Two names that
// are one group's (they match without regard to case) give one id, two
// that are not give two; no wildcard, `/` or NUL gets into a topic, and Home
// Assistant takes it as an object id. Nothing when it would be longer than
// kLongestGroupId.
std::optional<std::string> GroupId(std::string_view name);

// The topics one board is served on: everything under the base topic, the
// Home Assistant discovery topics under the discovery prefix, and Home
// Assistant's birth topic. A group's topics take its GroupId.
class Topics {
public:
    Topics(const std::string& board, const std::string& base, const std::string& discovery_prefix,
           const std::string& birth_topic);

    const std::string& Base() const { return base_; }
    // Subscription filter for every command (and anything else) under Base().
    std::string CommandFilter() const { return base_ + "/#"; }

    std::string RelaySet(int relay) const;
    std::string RelayPulse(int relay) const;
    std::string RelayCycle(int relay) const;
    std::string RelayState(int relay) const;
    std::string GroupSet(const std::string& group_id) const;
    std::string GroupState(const std::string& group_id) const;
    std::string ByteSet() const { return base_ + "/set"; }
    std::string State() const { return base_ + "/state"; }
    std::string Availability() const { return base_ + "/availability"; }

    // <prefix>/switch/tarnwick_<board>_<n>/config
    std::string SwitchConfig(int relay) const;
    // <prefix>/button/tarnwick_<board>_<n>_pulse/config
    std::string ButtonConfig(int relay) const;
    // <prefix>/button/tarnwick_<board>_<n>_cycle/config
    std::string CycleButtonConfig(int relay) const;
    // <prefix>/switch/tarnwick_<board>_group_<id>/config
    std::string GroupSwitchConfig(const std::string& group_id) const;
    // <prefix>/sensor/tarnwick_<board>_byte/config
    std::string ByteSensorConfig() const;
    // Every discovery config this board publishes with `profile`: the
    // switches, the pulse buttons, the byte's sensor, the power cycle
    // buttons of its supplies, then the switches of its groups.
    std::vector<std::string> DiscoveryConfigs(const relayops::BoardProfile& profile = {}) const;
    const std::string& HomeAssistantStatus() const { return birth_topic_; }
    // tarnwick_<board>_<n>: the switch's unique_id and discovery object id.
    std::string SwitchId(int relay) const;
    // tarnwick_<board>_<n>_pulse: the same for the relay's pulse button.
    std::string ButtonId(int relay) const;
    // tarnwick_<board>_<n>_cycle: the same for its power cycle button.
    std::string CycleButtonId(int relay) const;
    // tarnwick_<board>_group_<id>: the same for a group's switch.
    std::string GroupSwitchId(const std::string& group_id) const;
    // tarnwick_<board>_byte: the same for the byte's diagnostic sensor.
    std::string ByteSensorId() const { return DeviceId() + "_byte"; }
    std::string DeviceId() const { return "tarnwick_" + board_; }

private:
    std::string board_;
    std::string base_;
    std::string discovery_prefix_;
    std::string birth_topic_;
};

}  // namespace tarnwickd
