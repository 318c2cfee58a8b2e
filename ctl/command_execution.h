#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "board/port_access.h"
#include "relayops/command.h"

namespace ctl {

// Blocks for up to `duration`; returns the number of the termination signal
// that ended the wait early, or nothing when the time ran out.
using InterruptibleWait = std::function<std::optional<int>(std::chrono::milliseconds duration)>;

struct Execution {
    std::uint8_t byte = 0;  // the data register read back once the command was done
    std::optional<int> pulse_interrupted_by;  // the signal that cut a pulse's wait short
};

// Carries out `command` on the port at `port_address` through a driver that
// holds the port, with the one command executor: `status` makes one read; a
// changing command initialises the control register as the window's
// start-up does, reads the data register back, latches once and reads back
// again. A pulse waits through `wait` between its two latches, and its
// relay is restored however the wait ended.
Execution Execute(board::PortAccess& driver, std::int32_t port_address,
                  const relayops::Command& command, const InterruptibleWait& wait);

}  // namespace ctl
