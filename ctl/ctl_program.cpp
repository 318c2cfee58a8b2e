#include "ctl/ctl_program.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "ctl/command_execution.h"
#include "ctl/command_line.h"
#include "ctl/help_text.h"
#include "lptio/driver_binding.h"
#include "relayops/relay_status.h"
#include "relayops/termination_signals.h"

namespace ctl {
namespace {

std::string SignalName(int signal) {
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation == nullptr ? "signal " + std::to_string(signal)
                                   : std::string("SIG") + abbreviation;
}

void PrintStatus(std::ostream& out, const Options& options, std::uint8_t byte,
                 const relayops::RelayNames& names) {
    if (options.json) {
        out << relayops::StatusJson(options.port_address, byte, names) << '\n';
    } else {
        out << relayops::StatusText(options.port_address, byte, names);
    }
}

// Says why the program ends early on `signal`, after the port is safe.
void ReportSignal(std::ostream& err, int signal, const relayops::Command& command,
                  const Execution& execution) {
    err << kProgramName << ": " << SignalName(signal);
    if (execution.pulse_interrupted_by) {
        err << " cut the pulse short; relay " << std::get<relayops::PulseRelay>(command).relay
            << " is restored\n";
    } else {
        err << " arrived; the latch was finished first\n";
    }
}

int Run(const Invocation& invocation, const relayops::BoardProfile& profile, std::ostream& out,
        std::ostream& err) {
    const bool changes = relayops::Changes(invocation.command);
    lptio::BindOptions bind_options;
    bind_options.claim_wait = invocation.options.claim_wait;
    bind_options.read_only = !changes;
    lptio::Binding binding = lptio::BindFromEnvironment(bind_options);
    if (!binding.driver) {
        err << kProgramName << ": " << binding.error << '\n';
        return kExitPortUnusable;
    }
    // Caught from here on, so that a signal never cuts a latch short; while
    // the binding waits for the port, a signal still ends the program at once.
    // Every signal that would end the program is caught, so that a pulse is
    // restored whichever one comes.
    std::optional<relayops::TerminationSignals> signals;
    if (changes) {
        signals.emplace(relayops::TerminationSignals::Set::kEveryEnding);
    }
    const Execution execution = Execute(
        *binding.driver, invocation.options.port_address, invocation.command,
        [&signals](std::chrono::milliseconds duration) { return signals->WaitFor(duration); });
    if (!changes || !invocation.options.quiet) {
        PrintStatus(out, invocation.options, execution.byte, profile.names);
    }
    if (signals && signals->Received()) {
        ReportSignal(err, *signals->Received(), invocation.command, execution);
        return kExitSignalBase + *signals->Received();
    }
    return kExitDone;
}

}  // namespace

int RunCtl(std::span<const std::string_view> words, const relayops::BoardProfileResult& profile,
           std::ostream& out, std::ostream& err) {
    const Invocation invocation = ParseCommandLine(words, profile.profile);
    const bool help_or_version = invocation.action == Invocation::Action::kHelp ||
                                 invocation.action == Invocation::Action::kVersion;
    // Before the usage errors: a relay name the broken profile lacks is no
    // fault of the command line.
    if (!profile.error.empty() && !help_or_version) {
        err << kProgramName << ": " << profile.error << '\n';
        return kExitConfiguration;
    }
    int exit_code = kExitDone;
    switch (invocation.action) {
        case Invocation::Action::kHelp:
            out << HelpText();
            break;
        case Invocation::Action::kVersion:
            out << VersionText() << '\n';
            break;
        case Invocation::Action::kUsageError:
            err << kProgramName << ": " << invocation.error << '\n'
                << "Try '" << kProgramName << " --help'.\n";
            return kExitUsage;
        case Invocation::Action::kRun:
            exit_code = Run(invocation, profile.profile, out, err);
            break;
    }
    out.flush();
    if (!out) {
        // The board did switch; the caller must still learn that its output is lost.
        err << kProgramName << ": cannot write to standard output: " << std::strerror(errno)
            << '\n';
        return exit_code == kExitDone ? kExitPortUnusable : exit_code;
    }
    return exit_code;
}

}  // namespace ctl
