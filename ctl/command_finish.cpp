/*
 * Ends a command that has run: a refusal is reported first and prints no status, otherwise the
 * relay byte goes to `out` as text or JSON, and then a received signal is told on `err`. The
 * refusal, the signal or plain completion picks the exit code.
 */
#include "ctl/command_finish.h"

#include <cstring>
#include <string>
#include <variant>

#include "ctl/ctl_program.h"
#include "relayops/relay_resolver.h"

namespace ctl {
namespace {

std::string SignalName(int signal) {
    // glibc gives the name without its prefix, so 15 becomes SIGTERM; a signal it has no name for
    // comes back null and is shown by number.
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation == nullptr ? "signal " + std::to_string(signal)
                                   : std::string("SIG") + abbreviation;
}

// Says why the program ends early on `signal`, after the port is safe.
void ReportSignal(std::ostream& err, int signal, const relayops::Command& command,
                  const Execution& execution) {
    err << kProgramName << ": " << SignalName(signal);
    if (!execution.pulse_interrupted_by) {
        err << " arrived; the latch was finished first\n";
    } else if (const auto* pulse = std::get_if<relayops::PulseRelay>(&command)) {
        err << " cut the pulse short; relay " << pulse->relay << " is restored\n";
    } else {
        // Throws unless the command is a cycle, so `pulse_interrupted_by` may be set only for a
        // pulse or a cycle.
        const std::uint8_t relays = std::get<relayops::CycleRelays>(command).relays;
        // Clearing the lowest set bit leaves something only when two or more were set: 0x05 & 0x04
        // is 0x04, while 0x04 & 0x03 is 0.
        const bool several = (relays & (relays - 1)) != 0;
        err << " cut the power cycle short; " << (several ? "relays " : "relay ")
            << relayops::RelayList(relays) << (several ? " are" : " is") << " on again\n";
    }
}

}  // namespace

int Finish(const Invocation& invocation, std::int32_t port_address,
           const relayops::RelayNames& names, const Execution& execution,
           const common::TerminationSignals* signals, std::ostream& out, std::ostream& err) {
    if (execution.refused) {
        err << kProgramName << ": refused, nothing was latched: " << *execution.refused << '\n';
        return kExitRefused;
    }
    // --quiet silences only commands that change relays; what a reading command prints is its
    // whole result.
    if (!relayops::Changes(invocation.command) || !invocation.options.quiet) {
        // What switches shows the relays; status, lock and unlock also the
        // locks, holders and times left.
        const relayops::RelayDetails* details =
            execution.details && !relayops::Changes(invocation.command) ? &*execution.details
                                                                        : nullptr;
        if (invocation.options.json) {
            out << relayops::StatusJson(port_address, execution.byte, names, details) << '\n';
        } else {
            out << relayops::StatusText(port_address, execution.byte, names, details);
        }
    }
    if (signals != nullptr && signals->Received()) {
        ReportSignal(err, *signals->Received(), invocation.command, execution);
        return kExitSignalBase + *signals->Received();
    }
    return kExitDone;
}

}  // namespace ctl
