#include "ctl/ctl_program.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "board/port_access.h"
#include "common/termination_signals.h"
#include "ctl/command_execution.h"
#include "ctl/command_finish.h"
#include "ctl/command_line.h"
#include "ctl/completion_names.h"
#include "ctl/help_text.h"
#include "ctl/history.h"
#include "ctl/hold_run.h"
#include "ctl/remote_program.h"
#include "ctl/service_client.h"
#include "ctl/service_execution.h"
#include "ctl/watch.h"
#include "lptio/driver_binding.h"
#include "lptio/driver_settings.h"
#include "protocol/service_probe.h"
#include "protocol/service_socket.h"
#include "relayops/command_grammar.h"
#include "relayops/relay_resolver.h"
#include "relayops/relay_status.h"

namespace ctl {
namespace {

// What to start when a command needs the service and none serves `port`.
std::string StartTheService(std::int32_t port) {
    char start[48];
    std::snprintf(start, sizeof start, "tarnwickd --port 0x%X", static_cast<unsigned>(port));
    return "tarnwickd serving the port at " + board::PortAddressName(port) +
           ", and none answers on " + protocol::ServiceSocketPath(port) +
           ". Start it with sudo systemctl start tarnwickd (its port is set in "
           "/etc/tarnwick/tarnwickd.conf), or run " +
           start + ".";
}

// The service whose hold may have failed the binding of the port at
// `port_address`: the one for that port (it may have started since ctl
// looked), or on the simulated board, whose one file holds every port, the
// one for any port.
std::optional<std::int32_t> BlockingService(std::int32_t port_address) {
    if (protocol::ServiceAnswers(port_address)) {
        return port_address;
    }
    const lptio::SettingsResult read = lptio::ReadDriverSettings([](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    });
    if (read.error.empty() && read.settings.choice == lptio::DriverChoice::kSimulated) {
        return protocol::AnsweringServicePort();
    }
    return std::nullopt;
}

// Claims the port for the length of the command, when no service serves it.
int RunClaiming(const Invocation& invocation, const relayops::BoardProfile& profile,
                std::ostream& out, std::ostream& err) {
    const bool changes = relayops::Changes(invocation.command);
    lptio::BindOptions bind_options;
    bind_options.claim_wait = invocation.options.wait.value_or(std::chrono::milliseconds{0});
    bind_options.read_only = !changes;
    // The other ports stay free, for a service or another ctl on them.
    bind_options.only_port = invocation.options.port_address;
    lptio::Binding binding = lptio::BindFromEnvironment(bind_options);
    if (!binding.driver) {
        const std::optional<std::int32_t> served = BlockingService(invocation.options.port_address);
        err << kProgramName << ": "
            << (served ? protocol::HeldByServiceMessage(*served, binding.error) : binding.error)
            << '\n';
        return kExitPortUnusable;
    }
    // Caught from here on, so that a signal never cuts a latch short; while
    // the binding waits for the port, a signal still ends the program at once.
    // Every signal that would end the program is caught, so that a pulse is
    // restored whichever one comes.
    std::optional<common::TerminationSignals> signals;
    if (changes) {
        signals.emplace(common::TerminationSignals::Set::kEveryEnding);
    }
    const Execution execution = Execute(
        *binding.driver, invocation.options.port_address, profile, invocation.command,
        [&signals](std::chrono::milliseconds duration) { return signals->WaitFor(duration); });
    return Finish(invocation, invocation.options.port_address, profile.names, execution,
                  signals ? &*signals : nullptr, out, err);
}

// How a command waits for its turn in the service's queue.
QueueWait QueueWaitOf(const Invocation& invocation, std::ostream& err) {
    QueueWait wait;
    wait.longest = invocation.options.wait.value_or(kDefaultQueueWait);
    if (isatty(STDERR_FILENO) == 1 && !invocation.options.quiet) {
        // Someone looks on: behind other clients' latches it says so.
        wait.on_place = [&err](std::size_t place) {
            if (place > 1) {
                err << kProgramName << ": waiting for its turn in tarnwickd's queue: " << place - 1
                    << " ahead\n";
            }
        };
    }
    return wait;
}

// Has the service that holds the port carry out the command.
int RunThroughService(ServiceClient& client, const Invocation& invocation,
                      const relayops::BoardProfile& profile, std::ostream& out, std::ostream& err) {
    const QueueWait wait = QueueWaitOf(invocation, err);
    if (const auto* hold = std::get_if<relayops::HoldRelays>(&invocation.command)) {
        return RunHold(client, *hold, invocation.program, wait, err);
    }
    // As when claiming: a pulse the service runs for ctl is ended, not left
    // behind, whichever signal ends ctl.
    std::optional<common::TerminationSignals> signals;
    if (relayops::Changes(invocation.command)) {
        signals.emplace(common::TerminationSignals::Set::kEveryEnding);
    }
    const ServiceExecution done =
        ExecuteThroughService(client, invocation.command, signals ? &*signals : nullptr, wait);
    if (!done.error.empty()) {
        err << kProgramName << ": " << done.error << '\n';
        return kExitPortUnusable;
    }
    return Finish(invocation, invocation.options.port_address, profile.names, done.execution,
                  signals ? &*signals : nullptr, out, err);
}

int RunWatch(const Invocation& invocation, const relayops::BoardProfile& profile, std::ostream& out,
             std::ostream& err) {
    const std::int32_t port = invocation.options.port_address;
    ServiceClient::Opened opened = ServiceClient::Open(port);
    if (opened.no_service) {
        err << kProgramName << ": watching needs " << StartTheService(port) << '\n';
        return kExitPortUnusable;
    }
    if (!opened.client) {
        err << kProgramName << ": " << opened.error << '\n';
        return kExitPortUnusable;
    }
    const WatchEnd end = Watch(*opened.client, invocation.options, profile.names, out);
    if (!end.error.empty()) {
        err << kProgramName << ": " << end.error << '\n';
        return kExitPortUnusable;
    }
    // Stopped: a watch has no other end of its own. Output that could not
    // be written is told by the caller.
    return kExitDone;
}

int RunHistory(const Invocation& invocation, std::ostream& out, std::ostream& err) {
    const std::int32_t port = invocation.options.port_address;
    ServiceClient::Opened opened = ServiceClient::Open(port);
    if (opened.no_service) {
        err << kProgramName << ": the history needs " << StartTheService(port) << '\n';
        return kExitPortUnusable;
    }
    if (!opened.client) {
        err << kProgramName << ": " << opened.error << '\n';
        return kExitPortUnusable;
    }
    if (const std::string error = PrintHistory(*opened.client, invocation, out); !error.empty()) {
        err << kProgramName << ": " << error << '\n';
        return kExitPortUnusable;
    }
    return kExitDone;
}

// Through the service when one serves the port, else claiming it.
int Run(const Invocation& invocation, const relayops::BoardProfile& profile, std::ostream& out,
        std::ostream& err) {
    ServiceClient::Opened opened = ServiceClient::Open(invocation.options.port_address);
    if (opened.client) {
        return RunThroughService(*opened.client, invocation, profile, out, err);
    }
    if (!opened.no_service) {
        // Never claims instead: the service may well hold the port.
        err << kProgramName << ": " << opened.error << '\n';
        return kExitPortUnusable;
    }
    if (relayops::NeedsService(invocation.command)) {
        // A rule that only the service keeps, refused as the executor would
        // refuse it, without claiming the port for nothing.
        err << kProgramName << ": refused, nothing was latched: '"
            << relayops::VerbOf(invocation.command).verb->name << "' needs "
            << StartTheService(invocation.options.port_address) << '\n';
        return kExitRefused;
    }
    return RunClaiming(invocation, profile, out, err);
}

// The program on this machine: the port, or the service that serves it.
int RunLocal(const Invocation& invocation, const relayops::BoardProfile& profile, std::ostream& out,
             std::ostream& err) {
    switch (invocation.action) {
        case Invocation::Action::kHelp:
            out << HelpText();
            return kExitDone;
        case Invocation::Action::kVersion:
            out << VersionText() << '\n';
            return kExitDone;
        case Invocation::Action::kUsageError:
            err << kProgramName << ": " << invocation.error << '\n'
                << "Try '" << kProgramName << " --help'.\n";
            return kExitUsage;
        case Invocation::Action::kRun:
            return Run(invocation, profile, out, err);
        case Invocation::Action::kWatch:
            return RunWatch(invocation, profile, out, err);
        case Invocation::Action::kHistory:
            return RunHistory(invocation, out, err);
    }
    return kExitDone;
}

}  // namespace

int RunCtl(std::span<const std::string_view> words, const relayops::BoardProfileResult& profile,
           std::ostream& out, std::ostream& err) {
    if (words.size() == 1 && words.front() == kCompletionNamesWord) {
        return PrintCompletionNames(profile, out, err);
    }
    const Invocation invocation = ParseCommandLine(words, profile.profile);
    const bool help_or_version = invocation.action == Invocation::Action::kHelp ||
                                 invocation.action == Invocation::Action::kVersion;
    const char* environment_url = std::getenv("TARNWICK_URL");
    const bool remote = !help_or_version && (!invocation.options.url.empty() ||
                                             (environment_url != nullptr && *environment_url != 0));
    // Before the usage errors: a relay name the broken profile lacks is no
    // fault of the command line. A remote service has a profile of its own.
    if (!profile.error.empty() && !help_or_version && !remote) {
        err << kProgramName << ": " << profile.error << '\n';
        return kExitConfiguration;
    }
    const bool logs_in =
        !invocation.options.token_file.empty() || !invocation.options.ca_file.empty();
    if (logs_in && !remote && invocation.action != Invocation::Action::kUsageError) {
        err << kProgramName << ": '--token-file' and '--cacert' go with '--url URL' (or "
            << "TARNWICK_URL)\nTry '" << kProgramName << " --help'.\n";
        return kExitUsage;
    }
    int exit_code = kExitDone;
    if (remote) {
        exit_code = RunRemote(words, environment_url, std::getenv("TARNWICK_TOKEN"), out, err);
    } else {
        exit_code = RunLocal(invocation, profile.profile, out, err);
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
