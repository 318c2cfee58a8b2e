#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "board/port_access.h"
#include "relayops/board_profile.h"
#include "relayops/command.h"
#include "relayops/relay_status.h"

namespace ctl {

// Blocks for up to `duration`; returns the number of the termination signal
// that ended the wait early, or nothing when the time ran out.
using InterruptibleWait = std::function<std::optional<int>(std::chrono::milliseconds duration)>;

struct Execution {
    std::uint8_t byte = 0;                    // the loads' byte read back once the command was done
    std::optional<int> pulse_interrupted_by;  // the signal that cut a pulse's or cycle's wait short
    std::optional<std::string> refused;       // the rule that refused the command
    // Per relay its time to the maximum on-time, lock and holder, as far as
    // whoever ran it knows them: after a command that changes no relay.
    std::optional<relayops::RelayDetails> details;
};

// Carries out `command` on the port at `port_address` through a driver that
// holds the port, with the one command executor: `status` makes one read
// (its details: the profile's locks, nothing else without a service); a
// changing command initialises the control register as the window's
// start-up does, reads the data register back, latches once and reads back
// again, under the rules of `profile` that hold without a service. A pulse
// or a power cycle waits through `wait` between its two latches, and its
// relay is restored however the wait ended.
Execution Execute(board::PortAccess& driver, std::int32_t port_address,
                  const relayops::BoardProfile& profile, const relayops::Command& command,
                  const InterruptibleWait& wait);

}  // namespace ctl
