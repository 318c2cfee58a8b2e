/*
 * Runs a program while the service holds relays for it, all on one connection. RunHold sets up the
 * signals first, then asks for the hold, starts the program and releases the relays once it has
 * ended. RunWhileHeld waits for signals and service lines in one loop. Losing the service does not
 * stop the program, but it clears connected, and then no release is sent.
 */
#include "ctl/hold_run.h"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "ctl/child_command.h"
#include "ctl/command_line.h"
#include "ctl/ctl_program.h"
#include "ctl/passed_signals.h"
#include "relayops/relay_resolver.h"

namespace ctl {
namespace {

using Kind = ServiceClient::Received::Kind;

bool Several(std::uint8_t relays) {
    // Subtracting 1 flips the lowest set bit and those below it, so the & drops that bit: 0x05 &
    // 0x04 leaves 0x04, several relays; 0x04 & 0x03 leaves 0, a single one. An empty mask gives
    // false as well.
    return (relays & (relays - 1)) != 0;
}

std::string Relays(std::uint8_t relays) {
    return (Several(relays) ? "relays " : "relay ") + relayops::RelayList(relays);
}

std::string SignalName(int signal) {
    // 15 gives TERM, printed as SIGTERM; a signal without an abbreviation gives null and is
    // printed by its number.
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation == nullptr ? "signal " + std::to_string(signal)
                                   : std::string("SIG") + abbreviation;
}

struct ProgramEnd {
    int status = 0;
    bool connected = true;  // the service is still there to release the relays
};

// Runs `program` until it ends, passing the signals on and telling what the
// service says of the hold meanwhile.
ProgramEnd RunWhileHeld(ServiceClient& client, const std::vector<std::string>& program,
                        PassedSignals& signals, std::ostream& err) {
    const StartedChild child = StartChild(program, signals.Original());
    if (child.pid < 0) {
        err << kProgramName << ": cannot run '" << program.front()
            << "': " << std::strerror(child.error) << '\n';
        // The connection still stands, so RunHold goes on to release the relays.
        return {CannotRunStatus(child.error), true};
    }
    bool connected = true;
    for (;;) {
        for (const int signal : signals.Take()) {
            if (signal == SIGCHLD) {
                if (const std::optional<int> status = ReapChild(child.pid)) {
                    // Returning at once keeps later signals of the same batch from going to a pid
                    // that has ended and may be reused.
                    return {*status, connected};
                }
            } else {
                kill(child.pid, signal);
            }
        }
        if (!connected) {
            // The client is not read again after it failed; only signals are waited for, SIGCHLD
            // among them.
            signals.Wait();
            continue;
        }
        // No deadline, as the program may run for any length of time. The signals' descriptor
        // wakes this wait, and the loop then takes them at its top.
        const ServiceClient::Received received = client.Next(std::nullopt, signals.Fd());
        if (received.kind == Kind::kSignal) {
            continue;
        }
        if (received.kind != Kind::kLine) {
            // The program is the caller's, and runs on.
            err << kProgramName << ": "
                << (received.kind == Kind::kClosed
                        ? "tarnwickd closed its control socket " + client.Path() +
                              ": it has stopped or restarted, which puts the held relays back "
                              "(journalctl -u tarnwickd)."
                        : received.error)
                << " The hold has ended; '" << program.front() << "' runs on.\n";
            connected = false;
            continue;
        }
        if (received.line.kind == protocol::ServiceLine::Kind::kMaxOn) {
            const std::uint8_t relays = received.line.relays;
            err << kProgramName << ": warning: " << Relays(relays)
                << (Several(relays) ? " reached their" : " reached its")
                << " maximum on-time and tarnwickd switched " << (Several(relays) ? "them" : "it")
                << " off; the hold has ended there, '" << program.front() << "' runs on\n";
        }
    }
}

}  // namespace

int RunHold(ServiceClient& client, const relayops::HoldRelays& hold,
            const std::vector<std::string>& program, const QueueWait& wait, std::ostream& err) {
    // From before the hold is asked for: a signal while it waits for its
    // turn is kept, not lost, and ends the run once the service has latched.
    PassedSignals signals;
    const ServiceExecution held = ExecuteThroughService(client, hold, nullptr, wait);
    if (!held.error.empty()) {
        err << kProgramName << ": " << held.error << '\n';
        return kExitPortUnusable;
    }
    if (held.execution.refused) {
        err << kProgramName << ": refused, nothing was latched and '" << program.front()
            << "' was not run: " << *held.execution.refused << '\n';
        return kExitRefused;
    }
    // Signals that came while the hold was being asked for. One of the passed kind ends the run
    // before the program starts; the relays are latched by now, so the release further down is
    // still needed.
    const std::vector<int> early = signals.Take();
    const auto stop = std::find_if(early.begin(), early.end(), PassedSignals::Passed);
    ProgramEnd end;
    if (stop != early.end()) {
        err << kProgramName << ": " << SignalName(*stop) << " arrived before '" << program.front()
            << "' ran; " << Relays(hold.relays) << (Several(hold.relays) ? " are" : " is")
            << " put back\n";
        // SIGTERM, 15, gives 143.
        end.status = kExitSignalBase + *stop;
    } else {
        end = RunWhileHeld(client, program, signals, err);
    }
    if (!end.connected) {
        return end.status;
    }
    const ServiceExecution released =
        ExecuteThroughService(client, relayops::ReleaseRelays{hold.relays}, nullptr, wait);
    if (!released.error.empty()) {
        // Its hang-up, as ctl ends, releases them all the same.
        err << kProgramName << ": " << released.error << '\n';
    }
    // A failed release is reported but does not change the status.
    return end.status;
}

}  // namespace ctl
