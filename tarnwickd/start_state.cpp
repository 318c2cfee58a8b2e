#include "tarnwickd/start_state.h"

#include <string>

#include "board/port_access.h"
#include "tarnwickd/hex_byte.h"

namespace tarnwickd {

void ApplyStartState(relayops::CommandExecutor& executor, const StartState& start,
                     ServiceLog& log) {
    const std::string port = board::PortAddressName(executor.PortAddress());
    switch (start.mode) {
        case StartState::Mode::kKeep:
            log.Write(Priority::kNotice, "start: the data register of " + port + " holds " +
                                             HexByte(executor.ReadBoard()) +
                                             "; relays kept as they are");
            break;
        case StartState::Mode::kOff:
        case StartState::Mode::kByte: {
            const relayops::SetByte command{start.mode == StartState::Mode::kOff ? std::uint8_t{0}
                                                                                 : start.byte};
            executor.Execute(command, relayops::CommandExecutor::Clock::now());
            // Before the loop turns, with nobody to serve meanwhile.
            executor.FinishLatch();
            log.Write(Priority::kNotice, "start on " + port + ": latched " + HexByte(command.byte));
            break;
        }
    }
}

}  // namespace tarnwickd
