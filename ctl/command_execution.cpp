#include "ctl/command_execution.h"

#include "relayops/command_executor.h"

namespace ctl {

Execution Execute(board::PortAccess& driver, std::int32_t port_address,
                  const relayops::Command& command, const InterruptibleWait& wait) {
    using Clock = relayops::CommandExecutor::Clock;
    relayops::CommandExecutor executor(driver, port_address);
    Execution execution;
    execution.byte = executor.Execute(command, Clock::now()).byte;
    if (!relayops::Changes(command)) {
        return execution;
    }
    if (const std::optional<Clock::time_point> end = executor.NextPulseEnd()) {
        execution.pulse_interrupted_by =
            wait(std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now()));
        // Restored whatever ended the wait: a power cycle must never leave
        // the device switched off.
        executor.EndAllPulses();
    }
    execution.byte = executor.ReadBoard();
    return execution;
}

}  // namespace ctl
