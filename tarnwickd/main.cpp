#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/termination_signals.h"
#include "tarnwickd/configuration.h"
#include "tarnwickd/mqtt/mqtt_door.h"
#include "tarnwickd/reload_handshake.h"
#include "tarnwickd/service.h"
#include "tarnwickd/stop_signals.h"

namespace {

// The port cannot be used (missing, held, another service on it), a
// resource ran out, or a one-off job failed: worth a try again later.
constexpr int kExitFailure = 1;
// EX_CONFIG: only a changed configuration cures it, so the unit does not
// restart on it; systemd shows it as CONFIG.
constexpr int kExitConfiguration = 78;
// A reload reads a few small files: far less than systemd's own timeout.
constexpr std::chrono::seconds kReloadLimit{30};

// 0 without an error; else one line saying it, and `code`.
int Finish(tarnwickd::ServiceLog& log, const std::optional<std::string>& error, int code) {
    if (!error) {
        return 0;
    }
    log.Write(tarnwickd::Priority::kError, "tarnwickd: " + *error);
    return code;
}

// --help and --version: output that cannot be written is an error like any other.
int Print(const std::string& text) {
    std::cout << text << std::flush;
    if (!std::cout) {
        std::cerr << "tarnwickd: cannot write to standard output: " << std::strerror(errno)
                  << std::endl;
        return kExitFailure;
    }
    return 0;
}

int ExitCode(tarnwickd::ServiceOutcome outcome, const tarnwickd::Service& service) {
    using tarnwickd::ServiceOutcome;
    // As a shell shows a program that a signal ended, so that
    // Restart=on-failure brings the service back.
    if (outcome == ServiceOutcome::kSignalled) {
        return 128 + service.EndingSignal();
    }
    return outcome == ServiceOutcome::kStopped         ? 0
           : outcome == ServiceOutcome::kConfiguration ? kExitConfiguration
                                                       : kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    // A broker that goes away mid-write must cost a reconnect, not the
    // process: TLS writes do not pass MSG_NOSIGNAL. Also makes a closed
    // standard output an error that is reported.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool journal = tarnwickd::ServiceLog::StandardErrorIsJournal();
    tarnwickd::ServiceLog log(std::cerr, journal, tarnwickd::LogLimiter::kInterval,
                              journal ? std::make_unique<tarnwickd::JournalSocket>() : nullptr);
    const tarnwickd::OptionSources sources = tarnwickd::SystemOptionSources();
    tarnwickd::OptionsResult read = tarnwickd::ReadOptions(args, sources);
    using Outcome = tarnwickd::OptionsResult::Outcome;
    switch (read.outcome) {
        case Outcome::kHelp:
            return Print(tarnwickd::UsageText());
        case Outcome::kVersion:
            return Print(std::string("tarnwickd ") + TARNWICK_VERSION + "\n");
        case Outcome::kReload:
            return Finish(log, tarnwickd::RequestReload(read.reload_pid, kReloadLimit),
                          kExitFailure);
        case Outcome::kError:
            return Finish(log, read.error + "\nTry 'tarnwickd --help'.", kExitConfiguration);
        case Outcome::kRun:
            break;
    }
    if (read.options.remove_discovery) {
        common::TerminationSignals signals;
        return Finish(log, tarnwickd::RemoveDiscoveryConfigs(read.options, log, signals),
                      kExitFailure);
    }
    const bool check_only = read.options.check_config;
    auto configuration = tarnwickd::CompleteConfiguration(std::move(read.options));
    if (const auto* error = std::get_if<std::string>(&configuration)) {
        return Finish(log, *error, kExitConfiguration);
    }
    tarnwickd::Service service(
        std::move(std::get<tarnwickd::Configuration>(configuration)),
        [&args, &sources] { return tarnwickd::ReadConfiguration(args, sources); }, TARNWICK_VERSION,
        log);
    if (check_only) {
        return Finish(log, service.Check(), kExitConfiguration);
    }
    const int code = ExitCode(service.Run(), service);
    // A second SIGTERM or Ctrl+C after the loop's last turn must not turn
    // the run's exit code into a death by signal.
    tarnwickd::DropStopSignals();
    return code;
}
