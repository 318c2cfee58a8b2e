/*
 * Turns the result of a command, or of a latch made by timed work, into plain words. Both
 * functions only build strings from what they are given, and relay masks are worded through
 * Relays.
 */
#include "tarnwickd/entry_lines.h"

#include <bit>
#include <cstdint>
#include <vector>

#include "relayops/relay_resolver.h"
#include "tarnwickd/hex_byte.h"

namespace tarnwickd {
namespace {

// The plural follows the number of set bits: 0x04 gives "relay ", 0x06 gives "relays ".
std::string Relays(std::uint8_t mask) {
    return (std::popcount(mask) > 1 ? "relays " : "relay ") + relayops::RelayList(mask);
}

}  // namespace

// The first match wins, so a refusal hides everything else and a restarted pulse is named even if
// a latch is present too.
std::string OutcomeOf(const relayops::Execution& execution) {
    return execution.refused           ? "refused, " + *execution.refused
           : execution.pulse_restarted ? "pulse restarted"
           : execution.latch           ? "latched " + HexByte(execution.byte)
                                       : "nothing to latch";
}

// One latch can carry several kinds of work, so each non-zero mask adds a part, in this fixed
// order, joined by "; ". With no mask set the result is empty. `stopping` changes only the words
// for ended holds.
std::string TimedWorkWords(const relayops::Latch& latch, bool stopping) {
    std::vector<std::string> parts;
    if (latch.pulses_ended != 0) {
        parts.push_back("end of the pulse on " + Relays(latch.pulses_ended));
    }
    if (latch.cycles_ended != 0) {
        parts.push_back("end of the power cycle on " + Relays(latch.cycles_ended));
    }
    if (latch.powered_on != 0) {
        parts.push_back("delayed power-on of " + Relays(latch.powered_on));
    }
    if (latch.timed_out != 0) {
        parts.push_back(Relays(latch.timed_out) + " reached the maximum on-time, switched off");
    }
    if (latch.holds_ended != 0) {
        parts.push_back((stopping ? "tarnwickd is stopping: the hold ended on "
                                  : "the lease of the hold ran out on ") +
                        Relays(latch.holds_ended) + ", put back");
    }
    std::string line;
    for (const std::string& part : parts) {
        line += (line.empty() ? "" : "; ") + part;
    }
    return line;
}

}  // namespace tarnwickd
