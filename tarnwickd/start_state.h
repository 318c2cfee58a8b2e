#pragma once

#include <cstdint>
#include <optional>

#include "relayops/board_profile.h"
#include "relayops/command_executor.h"
#include "tarnwickd/service_log.h"

namespace tarnwickd {

// What the service latches when it starts, for the relays the profile gives
// no power-on state.
struct StartState {
    enum class Mode { kKeep, kOff, kByte };
    Mode mode = Mode::kKeep;
    std::uint8_t byte = 0;  // for kByte

    friend bool operator==(const StartState&, const StartState&) = default;
};

// Reads the board back and latches, in one latch, the state each relay is
// to start in: its power-on state in `profile` (`last` being its state in
// `last_loads`, the loads the last run left) or else what `start` says;
// a relay with a power-on delay keeps its state and gets its power-on state
// when the delay has passed, from the loop. Nothing is latched when every
// relay keeps its state. A locked relay keeps its state. One line on `log`
// says what was done, before any door serves a command.
void ApplyStartState(relayops::CommandExecutor& executor, const StartState& start,
                     const relayops::BoardProfile& profile, std::optional<std::uint8_t> last_loads,
                     ServiceLog& log);

}  // namespace tarnwickd
