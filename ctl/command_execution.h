#pragma once

#include <cstdint>
#include <optional>

#include "board/port_access.h"
#include "ctl/request.h"
#include "relayops/relay_pulse.h"

namespace ctl {

struct Execution {
    std::uint8_t byte = 0;  // the data register read back once the command was done
    std::optional<int> pulse_interrupted_by;  // the signal that cut a pulse's wait short
};

// Carries out `request` on the port at `base` through a driver that holds
// the port. `status` makes one read. A changing request initialises the
// control register as the window's start-up does, reads the data register
// back, runs one latch of the new byte (a pulse: two), and reads back again.
// `wait` is the pulse's wait; nothing else waits but the strobe.
Execution Execute(board::PortAccess& driver, std::int32_t base, const Request& request,
                  const relayops::InterruptibleWait& wait);

}  // namespace ctl
