/*
 * Times the same switch commands through two executors, one with an empty board profile and one
 * with a full profile plus the claims of another caller. Both drive a port that does nothing, and
 * the result is the median time per command of each. The claims must be in place before the first
 * timed run, and they cover relays that the timed commands leave alone, since a single refusal
 * makes a run throw. Completing latches is left to the caller in this mode, so the loop does it
 * after each command.
 */
#include "bench/rule_check_bench.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/statistics.h"
#include "board/port_access.h"
#include "board/relay_controller.h"
#include "relayops/board_profile.h"
#include "relayops/command.h"
#include "relayops/command_executor.h"

namespace bench {

namespace {

using relayops::CommandExecutor;

constexpr int kCommands = 20000;
constexpr int kRepetitions = 21;
// The two texts differ only in the pid: 812 sends the timed commands, 813 makes the claims.
const char* const kCaller = "socket pid 812 uid 1000 gid 7";
const char* const kOtherCaller = "socket pid 813 uid 1000 gid 7";
// The switched relays, 1 and 2, are in an interlock without a gap (a gap
// would make each switch on two latches), with a maximum on-time and in
// groups; every other relay is under some other rule, which each command's
// check walks past.
const char* const kFullProfile =
    "relay.1 = pump\n"
    "relay.2 = fan\n"
    "relay.3 = forward\n"
    "relay.4 = reverse\n"
    "relay.5 = drain\n"
    "relay.6 = heater\n"
    "relay.7 = dut\n"
    "relay.8 = psu\n"
    "max-on.1 = 10min\n"
    "max-on.2 = 1h\n"
    "polarity.2 = inverted\n"
    "interlock.flow = 1, 5\n"
    "interlock-gap.flow = 0\n"
    "interlock.motor = 3, 4\n"
    "interlock-gap.motor = 200ms\n"
    "lock.6 = element being replaced\n"
    "cycle.8 = 3s\n"
    "supply.8 = yes\n"
    "failure.5 = off\n"
    "group.cooling = 1, 2\n"
    "group.motor = forward, reverse\n"
    "group.bench = 7, 8\n";

// A port whose accesses cost nothing.
class NullPort : public board::PortAccess {
public:
    std::uint8_t ReadRegister(std::uint32_t) override { return 0; }
    void WriteRegister(std::uint32_t, std::uint8_t) override {}
    void Wait(std::uint32_t) override {}
};

// The parser reports trouble through its error text, which is turned into an exception here so
// that a profile that did not parse is never timed.
relayops::BoardProfile FullProfile() {
    relayops::BoardProfileResult parsed = relayops::ParseBoardProfile(kFullProfile);
    if (!parsed.error.empty()) {
        throw std::runtime_error("the rule check's profile: " + parsed.error);
    }
    return parsed.profile;
}

// For the claims made during set-up, where the first refusal should stop the bench with its
// reason. Run counts refusals instead.
void Expect(const relayops::Execution& execution, const std::string& what) {
    if (execution.refused) {
        throw std::runtime_error("the rule check's " + what +
                                 " was refused: " + *execution.refused);
    }
}

// An executor with the port it drives. port_ must stay declared before executor_, which is built
// with it and is destroyed first.
class TimedExecutor {
public:
    explicit TimedExecutor(const relayops::BoardProfile& profile)
        : executor_(port_, board::RelayController::kDefaultPortAddress,
                    CommandExecutor::Strobe::kByCaller, profile) {}

    // Another caller's hold and a run-time lock, on relays the commands leave alone.
    void ClaimOthers() {
        // Relays are bits, with relay 1 the lowest: 0x40 is 1 << 6, relay 7, and 0x80 is relay 8.
        Expect(executor_.Execute(relayops::HoldRelays{0x40, true, std::nullopt},
                                 CommandExecutor::Clock::now(), kOtherCaller),
               "hold");
        // Finishes the hold's latch before the next command is given.
        executor_.CompleteLatch();
        Expect(executor_.Execute(relayops::LockRelays{0x80, "calibrating"},
                                 CommandExecutor::Clock::now(), kOtherCaller),
               "lock");
    }

    // Nanoseconds per command over `commands` of them.
    double Run(int commands) {
        // 20000 commands are 6666 whole cycles plus one on and one off. A run therefore ends with
        // relay 1 off, and with relay 2, toggled an even number of times, as it was before, so
        // each run starts from the same state.
        const std::array<relayops::Command, 3> cycle = {
            relayops::SwitchRelays{relayops::RelaySwitch::kOn, 0x01},
            relayops::SwitchRelays{relayops::RelaySwitch::kOff, 0x01},
            relayops::SwitchRelays{relayops::RelaySwitch::kToggle, 0x03},
        };
        unsigned refused = 0;
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < commands; ++i) {
            const relayops::Execution execution =
                executor_.Execute(cycle[static_cast<std::size_t>(i) % cycle.size()],
                                  CommandExecutor::Clock::now(), kCaller);
            // Only counted here; the exception and its text wait until the clock has been read.
            refused += execution.refused ? 1u : 0u;
            executor_.CompleteLatch();
        }
        const auto took = std::chrono::steady_clock::now() - started;
        if (refused != 0) {
            throw std::runtime_error("the rule check's commands were refused " +
                                     std::to_string(refused) + " times");
        }
        // 20000 commands in 4 ms give 200 ns each.
        return static_cast<double>(std::chrono::nanoseconds(took).count()) / commands;
    }

private:
    NullPort port_;
    CommandExecutor executor_;
};

}  // namespace

RuleCheckFigures MeasureRuleCheck() {
    TimedExecutor empty(relayops::BoardProfile{});
    TimedExecutor full(FullProfile());
    // Made once, as the claims are to last through all repetitions. The empty executor gets none,
    // so that its figure stays the one without rules.
    full.ClaimOthers();
    std::vector<double> empty_ns;
    std::vector<double> full_ns;
    // In turns, so that whatever else the machine does falls on both alike.
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        empty_ns.push_back(empty.Run(kCommands));
        full_ns.push_back(full.Run(kCommands));
    }
    return {kCommands, Median(empty_ns), Median(full_ns)};
}

}  // namespace bench
