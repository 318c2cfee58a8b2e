#pragma once

#include <string>

#include "relayops/command_executor.h"

// The words of the entry's log lines: what became of a command, and what a
// latch of timed work did.
namespace tarnwickd {

// "latched 0x05", "refused, relay 5 is locked: ...", "pulse restarted".
std::string OutcomeOf(const relayops::Execution& execution);

// "end of the pulse on relay 3; relay 2 reached the maximum on-time,
// switched off"; `stopping` when the stop ended the holds.
std::string TimedWorkWords(const relayops::Latch& latch, bool stopping);

}  // namespace tarnwickd
