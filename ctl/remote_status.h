#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "relayops/board_profile.h"
#include "relayops/relay_status.h"

namespace ctl {

// The status object the HTTP door answers with and its events carry: the
// board as the service knows it, with its own relay names.
struct RemoteStatus {
    std::int32_t port_address = 0;
    std::uint8_t byte = 0;
    relayops::RelayNames names{};
    std::vector<relayops::RelayGroup> groups;  // the service's profile's
    std::optional<relayops::RelayDetails> details;
    std::optional<std::chrono::milliseconds> pulse_left;  // a pulse's answer: to its restore
    // The profile's power-cycle length of each relay; zero where not told.
    std::array<std::chrono::milliseconds, relayops::kRelayCount> cycle_lengths{};
};

// Reads one status object; nullopt when `json` is none.
std::optional<RemoteStatus> ParseRemoteStatus(std::string_view json);

// The "error" of an error answer's body; empty when it has none.
std::string ErrorOfAnswer(std::string_view json);

}  // namespace ctl
