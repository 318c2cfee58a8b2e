#pragma once

namespace bench {

// What the board's rules add to a command in the executor, measured on a
// port that does nothing so that only the executor's own work counts.
struct RuleCheckFigures {
    int commands = 0;     // per repetition, for each profile
    double empty_ns = 0;  // per command, median of the repetitions: no rules
    double full_ns = 0;   // the same under a profile with every kind of rule
};

// Runs on / off / toggle commands alternately through two executors in
// Strobe::kByCaller mode, each latch completed at once: one with the empty
// profile, one with interlocks, locks, maximum on-times, groups and another
// caller's hold on the relays it does not switch. Throws std::runtime_error
// when a command is refused or the profile does not parse.
RuleCheckFigures MeasureRuleCheck();

}  // namespace bench
