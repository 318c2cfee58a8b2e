/*
 * Brings the relays into their configured state when the service starts. Each relay's target comes
 * from its own power-on rule or, without one, from the general start mode; having no target means
 * that it is kept. Targets without a delay are gathered into one executor start, which is finished
 * before the delayed ones are scheduled. A single log line then sums up both.
 */
#include "tarnwickd/start_state.h"

#include <chrono>
#include <string>
#include <vector>

#include "board/port_access.h"
#include "relayops/relay_resolver.h"
#include "tarnwickd/hex_byte.h"

namespace tarnwickd {
namespace {

using Clock = relayops::CommandExecutor::Clock;

// The state relay `relay` is to start in, or nothing to keep it.
std::optional<bool> StartOf(int relay, const StartState& start,
                            const relayops::BoardProfile& profile,
                            std::optional<std::uint8_t> last_loads, std::uint8_t& no_last) {
    // Relays count from 1, the rules from 0: relay 1 has rules[0].
    const relayops::RelayRules& rules = profile.rules[static_cast<std::size_t>(relay - 1)];
    // A lock comes before both the power-on rule and the start mode, so a locked relay gets no
    // target here.
    if (rules.lock) {
        return std::nullopt;
    }
    // A relay's own rule, even "keep", overrides the start mode.
    if (rules.power_on) {
        switch (*rules.power_on) {
            case relayops::PowerOn::kKeep:
                return std::nullopt;
            case relayops::PowerOn::kOff:
                return false;
            case relayops::PowerOn::kOn:
                return true;
            case relayops::PowerOn::kLast:
                if (!last_loads) {
                    // With no saved state the relay is kept rather than handed to the start mode;
                    // the bit lets the caller name it in the log.
                    no_last = static_cast<std::uint8_t>(no_last | relayops::RelayMask(relay));
                    return std::nullopt;
                }
                return relayops::RelayIsOn(*last_loads, relay);
        }
    }
    switch (start.mode) {
        case StartState::Mode::kKeep:
            return std::nullopt;
        case StartState::Mode::kOff:
            return false;
        case StartState::Mode::kByte:
            return relayops::RelayIsOn(start.byte, relay);
    }
    return std::nullopt;
}

}  // namespace

void ApplyStartState(relayops::CommandExecutor& executor, const StartState& start,
                     const relayops::BoardProfile& profile, std::optional<std::uint8_t> last_loads,
                     ServiceLog& log) {
    const std::string port = board::PortAddressName(executor.PortAddress());
    // `set` holds the relays to change and `loads` those of them to turn on: relay 1 on and relay
    // 3 off put both in `set`, but only relay 1 in `loads`. A relay outside `set` is one to keep,
    // not one to turn off.
    std::uint8_t set = 0;
    std::uint8_t loads = 0;
    std::uint8_t no_last = 0;
    struct Delayed {
        int relay;
        bool on;
        std::chrono::milliseconds delay;
    };
    std::vector<Delayed> delayed;
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        const std::optional<bool> on = StartOf(relay, start, profile, last_loads, no_last);
        if (!on) {
            continue;
        }
        const auto delay = profile.rules[static_cast<std::size_t>(relay - 1)].power_on_delay;
        if (delay.count() > 0) {
            delayed.push_back({relay, *on, delay});
            // Stays out of `set`, so that the start does not switch it ahead of its delay.
            continue;
        }
        const std::uint8_t mask = relayops::RelayMask(relay);
        set = static_cast<std::uint8_t>(set | mask);
        loads = *on ? static_cast<std::uint8_t>(loads | mask) : loads;
    }
    // Read once, so that the start and every delay count from the same instant: delays of 500 and
    // 2000 ms fall due 1500 ms apart.
    const Clock::time_point now = Clock::now();
    const relayops::Execution done = executor.Start(set, loads, now);
    // Before the loop turns, with nobody to serve meanwhile.
    executor.FinishLatch();
    // Refusal is tested first, so it is reported even when `set` is empty.
    std::string line = done.refused ? "start on " + port + ": refused (" + *done.refused +
                                          "); relays kept as " + HexByte(done.byte)
                       : set == 0 ? "start: the data register of " + port + " holds " +
                                        HexByte(done.byte) + "; relays kept as they are"
                                  : "start on " + port + ": latched " + HexByte(done.byte);
    if (no_last != 0) {
        line += "; no state kept from an earlier run for relay " + relayops::RelayList(no_last) +
                " (power-on = last): kept as it is";
    }
    // Scheduled after the start's latch, which would end them.
    std::string later;
    for (const Delayed& power_on : delayed) {
        executor.SchedulePowerOn(power_on.relay, power_on.on, now + power_on.delay);
        later += (later.empty() ? "" : ", ") + std::to_string(power_on.relay) +
                 (power_on.on ? " on" : " off") + " after " +
                 std::to_string(power_on.delay.count()) + " ms";
    }
    if (!later.empty()) {
        line += "; delayed power-on: relay " + later;
    }
    log.Write(done.refused ? Priority::kWarning : Priority::kNotice, line);
}

}  // namespace tarnwickd
