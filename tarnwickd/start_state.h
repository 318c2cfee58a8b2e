#pragma once

#include <cstdint>

#include "relayops/command_executor.h"
#include "tarnwickd/service_log.h"

namespace tarnwickd {

// What the service latches when it starts.
struct StartState {
    enum class Mode { kKeep, kOff, kByte };
    Mode mode = Mode::kKeep;
    std::uint8_t byte = 0;  // for kByte

    friend bool operator==(const StartState&, const StartState&) = default;
};

// keep reads the data register back and writes nothing; off or a byte
// initialises the control register and latches. One line on `log` says
// which, before any door serves a command.
void ApplyStartState(relayops::CommandExecutor& executor, const StartState& start, ServiceLog& log);

}  // namespace tarnwickd
