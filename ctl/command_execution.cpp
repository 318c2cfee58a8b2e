#include "ctl/command_execution.h"

#include "board/relay_controller.h"
#include "relayops/read_back.h"
#include "relayops/relay_switching.h"

namespace ctl {

Execution Execute(board::PortAccess& driver, std::int32_t base, const Request& request,
                  const relayops::InterruptibleWait& wait) {
    Execution execution;
    if (!Changes(request)) {
        execution.byte = relayops::ReadBack(driver, base);
        return execution;
    }
    board::RelayController controller(driver);
    controller.SetActivePortAddress(base);
    controller.InitControlPort();
    const std::uint8_t current = relayops::ReadBack(driver, base);
    switch (request.operation) {
        case Operation::kSwitch:
            controller.LatchRelayByte(relayops::SwitchRelays(current, request.relays, request.how));
            break;
        case Operation::kSet:
            controller.LatchRelayByte(request.byte);
            break;
        case Operation::kPulse:
            execution.pulse_interrupted_by =
                relayops::Pulse(controller, current, request.relays.front(), request.duration, wait)
                    .interrupted_by;
            break;
        case Operation::kStatus:
            break;
    }
    execution.byte = relayops::ReadBack(driver, base);
    return execution;
}

}  // namespace ctl
