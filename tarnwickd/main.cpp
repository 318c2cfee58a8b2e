#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "lptio/driver_binding.h"
#include "relayops/board_profile_file.h"
#include "relayops/command_executor.h"
#include "relayops/termination_signals.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/log_limiter.h"
#include "tarnwickd/mqtt/broker_link.h"
#include "tarnwickd/mqtt/discovery_removal.h"
#include "tarnwickd/mqtt/relay_bridge.h"
#include "tarnwickd/mqtt/topics.h"
#include "tarnwickd/pulse_clock.h"
#include "tarnwickd/service_options.h"

namespace {

constexpr const char* kProgramName = "tarnwickd";

// How long --remove-discovery waits for the broker: long enough for a few
// tries of the backoff, short enough for a script that has to go on.
constexpr std::chrono::seconds kRemovalConnectLimit{10};

// The port cannot be used: a service manager may try again later, when the
// module is loaded or the holder has let go.
constexpr int kExitPortUnusable = 1;
// Only a changed configuration cures it, so the unit does not restart on it.
constexpr int kExitConfiguration = 3;

int ConfigurationError(const std::string& error) {
    std::cerr << kProgramName << ": " << error << std::endl;
    return kExitConfiguration;
}

// --help and --version: output that cannot be written is an error like any other.
int PrintAndExit(const std::string& text) {
    std::cout << text;
    std::cout.flush();
    if (!std::cout) {
        std::cerr << kProgramName << ": cannot write to standard output: " << std::strerror(errno)
                  << std::endl;
        return 1;
    }
    return 0;
}

// The board profile's names and pulse lengths, with those the options give.
relayops::BoardProfile WithOverrides(relayops::BoardProfile profile,
                                     const tarnwickd::ServiceOptions& options) {
    for (std::size_t relay = 0; relay < profile.names.size(); ++relay) {
        if (!options.relay_names[relay].empty()) {
            profile.names[relay] = options.relay_names[relay];
        }
        if (options.pulse_durations[relay]) {
            profile.pulse_durations[relay] = *options.pulse_durations[relay];
        }
    }
    return profile;
}

}  // namespace

int main(int argc, char** argv) {
    // A broker that goes away mid-write must cost a reconnect, not the
    // process: TLS writes do not pass MSG_NOSIGNAL. Also makes a closed
    // standard output an error that is reported.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const tarnwickd::OptionsResult read =
        tarnwickd::ReadOptions(args, tarnwickd::SystemOptionSources());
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
    const tarnwickd::ServiceOptions& options = read.options;
    // From here on a signal ends the run at a point of our choosing.
    relayops::TerminationSignals signals;
    const tarnwickd::MosquittoLibrary library;
    tarnwickd::EventLoop loop;
    tarnwickd::LogLimiter repeated(std::cerr);
    const tarnwickd::Topics topics(options.board, options.base_topic, options.discovery_prefix,
                                   options.birth_topic);
    // The removal has a client id of its own, so that it does not take the
    // session of a bridge that still runs.
    const std::string client_id = std::string(kProgramName) + "-" + options.board +
                                  (options.remove_discovery ? "-remove-discovery" : "");
    tarnwickd::BrokerLink link(loop,
                               {.broker = options.broker,
                                .client_id = client_id,
                                .board = options.board,
                                .username = options.username,
                                .password = options.password,
                                .cafile = options.cafile,
                                .certfile = options.certfile,
                                .keyfile = options.keyfile,
                                .offline = options.availability_offline,
                                .serves = !options.remove_discovery},
                               topics, std::cerr, repeated);
    if (const auto error = link.Configure()) {
        return ConfigurationError(*error);
    }
    if (options.remove_discovery) {
        if (const auto error =
                tarnwickd::RemoveDiscovery(loop, link, topics, signals, kRemovalConnectLimit)) {
            repeated.Flush();
            std::cerr << kProgramName << ": the discovery configs of board " << options.board
                      << " were not removed: " << *error << std::endl;
            return 1;
        }
        repeated.Flush();
        std::cerr << "removed the " << topics.DiscoveryConfigs().size()
                  << " discovery configs of board " << options.board << std::endl;
        return 0;
    }
    const relayops::BoardProfileResult board_profile = relayops::LoadBoardProfileFromEnvironment();
    if (!board_profile.error.empty()) {
        return ConfigurationError(board_profile.error);
    }
    const lptio::Binding binding = lptio::BindFromEnvironment();
    if (!binding.driver) {
        std::cerr << binding.error << std::endl;
        return kExitPortUnusable;
    }
    relayops::CommandExecutor executor(*binding.driver, options.port_address);
    const relayops::BoardProfile profile = WithOverrides(board_profile.profile, options);
    tarnwickd::RelayBridge bridge(loop, executor,
                                  {.board = options.board,
                                   .discovery = options.discovery,
                                   .relay_names = profile.names,
                                   .version = TARNWICK_VERSION,
                                   .online = options.availability_online,
                                   .offline = options.availability_offline,
                                   .pulse_durations = profile.pulse_durations},
                                  topics, link, std::cerr, repeated);
    tarnwickd::PulseClock pulses(loop, executor, std::cerr);
    bridge.Start(options.start_state);

    std::optional<int> stop_signal;
    std::optional<std::string> fatal;
    tarnwickd::EventLoop::SourceId signal_source = 0;
    signal_source = loop.AddSignals(signals, [&](int signal) {
        stop_signal = signal;
        loop.Remove(signal_source);
        loop.Quit();
    });
    link.Start({
        [&](std::string_view topic, std::string_view payload) {
            bridge.HandleMessage(topic, payload, tarnwickd::EventLoop::Clock::now());
        },
        [&] { bridge.PublishEverything(); },
        [&](const std::string& reason) {
            fatal = reason;
            loop.Quit();
        },
    });
    loop.Run();
    // However the run ends, no pulse outlives it.
    pulses.EndAll();
    if (fatal) {
        repeated.Flush();
        std::cerr << *fatal << std::endl;
        return kExitConfiguration;
    }
    const std::string stopped = link.Stop();
    repeated.Flush();
    std::cerr << "stopping on signal " << *stop_signal << " (" << strsignal(*stop_signal)
              << "): " << stopped << std::endl;
    return 0;
}
