#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "common/termination_signals.h"
#include "tarnwickd/configuration.h"
#include "tarnwickd/mqtt/mqtt_door.h"
#include "tarnwickd/service.h"

namespace {

constexpr const char* kProgramName = "tarnwickd";

// The port cannot be used (missing, held, another service on it), or a
// resource ran out: a service manager may try again later.
constexpr int kExitPortUnusable = 1;
// EX_CONFIG: only a changed configuration cures it, so the unit does not
// restart on it; systemd shows it as CONFIG.
constexpr int kExitConfiguration = 78;

int ConfigurationError(const std::string& error) {
    std::cerr << kProgramName << ": " << error << std::endl;
    return kExitConfiguration;
}

// --help and --version: output that cannot be written is an error like any other.
int PrintAndExit(const std::string& text) {
    std::cout << text << std::flush;
    if (!std::cout) {
        std::cerr << kProgramName << ": cannot write to standard output: " << std::strerror(errno)
                  << std::endl;
        return 1;
    }
    return 0;
}

int ExitCode(tarnwickd::ServiceOutcome outcome) {
    switch (outcome) {
        case tarnwickd::ServiceOutcome::kStopped:
            return 0;
        case tarnwickd::ServiceOutcome::kConfiguration:
            return kExitConfiguration;
        case tarnwickd::ServiceOutcome::kPortUnusable:
        case tarnwickd::ServiceOutcome::kExhausted:
            break;
    }
    return kExitPortUnusable;
}

}  // namespace

int main(int argc, char** argv) {
    // A broker that goes away mid-write must cost a reconnect, not the
    // process: TLS writes do not pass MSG_NOSIGNAL. Also makes a closed
    // standard output an error that is reported.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const tarnwickd::OptionSources sources = tarnwickd::SystemOptionSources();
    tarnwickd::OptionsResult read = tarnwickd::ReadOptions(args, sources);
    switch (read.outcome) {
        case tarnwickd::OptionsResult::Outcome::kHelp:
            return PrintAndExit(tarnwickd::UsageText());
        case tarnwickd::OptionsResult::Outcome::kVersion:
            return PrintAndExit(std::string(kProgramName) + " " + TARNWICK_VERSION + "\n");
        case tarnwickd::OptionsResult::Outcome::kError:
            return ConfigurationError(read.error + "\nTry 'tarnwickd --help'.");
        case tarnwickd::OptionsResult::Outcome::kRun:
            break;
    }
    tarnwickd::ServiceLog log(std::cerr, tarnwickd::ServiceLog::StandardErrorIsJournal());
    if (read.options.remove_discovery) {
        common::TerminationSignals signals;
        const auto error =
            tarnwickd::RemoveDiscoveryConfigs(read.options, TARNWICK_VERSION, log, signals);
        return error ? ConfigurationError(*error) : 0;
    }
    const bool check_only = read.options.check_config;
    auto configuration = tarnwickd::CompleteConfiguration(std::move(read.options));
    if (const auto* error = std::get_if<std::string>(&configuration)) {
        return ConfigurationError(*error);
    }
    tarnwickd::Service service(
        std::move(std::get<tarnwickd::Configuration>(configuration)),
        [&args, &sources] { return tarnwickd::ReadConfiguration(args, sources); }, TARNWICK_VERSION,
        log);
    if (check_only) {
        const auto error = service.Check();
        return error ? ConfigurationError(*error) : 0;
    }
    return ExitCode(service.Run());
}
