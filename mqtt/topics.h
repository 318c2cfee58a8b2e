#pragma once

#include <string>

namespace mqtt {

// The topics one board is served on: everything under `tarnwick/<board>`,
// and the Home Assistant discovery topics under the discovery prefix.
class Topics {
public:
    Topics(const std::string& board, const std::string& discovery_prefix);

    const std::string& Base() const { return base_; }
    // Subscription filter for every command (and anything else) under Base().
    std::string CommandFilter() const { return base_ + "/#"; }

    std::string RelaySet(int relay) const;
    std::string RelayPulse(int relay) const;
    std::string RelayState(int relay) const;
    std::string ByteSet() const { return base_ + "/set"; }
    std::string State() const { return base_ + "/state"; }
    std::string Availability() const { return base_ + "/availability"; }

    // homeassistant/switch/tarnwick_<board>_<n>/config
    std::string DiscoveryConfig(int relay) const;
    // Where Home Assistant announces `online` when it (re)starts.
    std::string HomeAssistantStatus() const { return discovery_prefix_ + "/status"; }
    // tarnwick_<board>_<n>: the entity's unique_id and discovery object id.
    std::string UniqueId(int relay) const;
    std::string DeviceId() const { return "tarnwick_" + board_; }

private:
    std::string board_;
    std::string base_;
    std::string discovery_prefix_;
};

}  // namespace mqtt
