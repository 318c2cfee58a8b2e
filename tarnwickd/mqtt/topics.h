#pragma once

#include <string>
#include <vector>

namespace tarnwickd {

// Where Home Assistant announces `online` when it (re)starts, unless told
// otherwise.
inline constexpr const char* kDefaultBirthTopic = "homeassistant/status";

// tarnwick/<board>: the base topic when none is set.
std::string DefaultBaseTopic(const std::string& board);

// The topics one board is served on: everything under the base topic, the
// Home Assistant discovery topics under the discovery prefix, and Home
// Assistant's birth topic.
class Topics {
public:
    Topics(const std::string& board, const std::string& base, const std::string& discovery_prefix,
           const std::string& birth_topic);

    const std::string& Base() const { return base_; }
    // Subscription filter for every command (and anything else) under Base().
    std::string CommandFilter() const { return base_ + "/#"; }

    std::string RelaySet(int relay) const;
    std::string RelayPulse(int relay) const;
    std::string RelayState(int relay) const;
    std::string ByteSet() const { return base_ + "/set"; }
    std::string State() const { return base_ + "/state"; }
    std::string Availability() const { return base_ + "/availability"; }

    // <prefix>/switch/tarnwick_<board>_<n>/config
    std::string SwitchConfig(int relay) const;
    // <prefix>/button/tarnwick_<board>_<n>_pulse/config
    std::string ButtonConfig(int relay) const;
    // Every discovery config this board publishes: the switches, then the
    // buttons.
    std::vector<std::string> DiscoveryConfigs() const;
    const std::string& HomeAssistantStatus() const { return birth_topic_; }
    // tarnwick_<board>_<n>: the switch's unique_id and discovery object id.
    std::string SwitchId(int relay) const;
    // tarnwick_<board>_<n>_pulse: the same for the relay's pulse button.
    std::string ButtonId(int relay) const;
    std::string DeviceId() const { return "tarnwick_" + board_; }

private:
    std::string board_;
    std::string base_;
    std::string discovery_prefix_;
    std::string birth_topic_;
};

}  // namespace tarnwickd
