/*
 * Carries out one command from start to finish on an executor made for it, blocking through any
 * pulse. A status or refused command returns early with details; any other ends with a fresh read
 * of the board.
 */
#include "ctl/command_execution.h"

#include "relayops/command_executor.h"

namespace ctl {

Execution Execute(board::PortAccess& driver, std::int32_t port_address,
                  const relayops::BoardProfile& profile, const relayops::Command& command,
                  const InterruptibleWait& wait) {
    using Clock = relayops::CommandExecutor::Clock;
    relayops::CommandExecutor executor(driver, port_address,
                                       relayops::CommandExecutor::Strobe::kWaited, profile);
    Execution execution;
    const relayops::Execution done = executor.Execute(command, Clock::now());
    execution.byte = done.byte;
    execution.refused = done.refused;
    if (!relayops::Changes(command) || done.refused) {
        execution.details = executor.Details(Clock::now());
        return execution;
    }
    if (const std::optional<Clock::time_point> end = executor.NextDue()) {
        // Rounded up so that the wait does not fall short: 1.2 ms left becomes 2 ms.
        execution.pulse_interrupted_by =
            wait(std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now()));
        // Restored whatever ended the wait: a power cycle must never leave
        // the device switched off.
        executor.EndAll();
    }
    // Read after EndAll, so the byte shows the board with a pulse's relay already restored.
    execution.byte = executor.ReadBoard();
    return execution;
}

}  // namespace ctl
