#include <unistd.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/termination_signals.h"
#include "lptio/driver_binding.h"
#include "relayops/board_profile_file.h"
#include "relayops/command_executor.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/http/http_door.h"
#include "tarnwickd/log_limiter.h"
#include "tarnwickd/mqtt/discovery_removal.h"
#include "tarnwickd/mqtt/mqtt_door.h"
#include "tarnwickd/pulse_clock.h"
#include "tarnwickd/service_options.h"
#include "tarnwickd/socket/control_socket.h"
#include "tarnwickd/socket/socket_door.h"
#include "tarnwickd/start_state.h"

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

// --remove-discovery: clears the board's discovery configs from the broker,
// without using the port.
int RemoveDiscovery(tarnwickd::MqttDoor& mqtt, tarnwickd::EventLoop& loop,
                    common::TerminationSignals& signals, tarnwickd::LogLimiter& repeated,
                    const std::string& board) {
    const auto error = tarnwickd::RemoveDiscovery(loop, mqtt.Link(), mqtt.BoardTopics(), signals,
                                                  kRemovalConnectLimit);
    repeated.Flush();
    if (error) {
        std::cerr << kProgramName << ": the discovery configs of board " << board
                  << " were not removed: " << *error << std::endl;
        return 1;
    }
    std::cerr << "removed the " << mqtt.BoardTopics().DiscoveryConfigs().size()
              << " discovery configs of board " << board << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A broker that goes away mid-write must cost a reconnect, not the
    // process: TLS writes do not pass MSG_NOSIGNAL. The control socket's
    // clients are sent to with MSG_NOSIGNAL anyway. Also makes a closed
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
    common::TerminationSignals signals;
    tarnwickd::EventLoop loop;
    tarnwickd::LogLimiter repeated(std::cerr);
    // Set up before the port is touched, so that a setting that can never
    // work costs nothing.
    std::unique_ptr<tarnwickd::MqttDoor> mqtt;
    if (options.broker) {
        mqtt = std::make_unique<tarnwickd::MqttDoor>(loop, options, TARNWICK_VERSION, std::cerr,
                                                     repeated);
        if (const auto error = mqtt->Configure()) {
            return ConfigurationError(*error);
        }
    }
    if (options.remove_discovery) {
        return RemoveDiscovery(*mqtt, loop, signals, repeated, options.board);
    }
    const relayops::BoardProfileResult board_profile = relayops::LoadBoardProfileFromEnvironment();
    if (!board_profile.error.empty()) {
        return ConfigurationError(board_profile.error);
    }
    lptio::BindOptions bind_options;
    bind_options.only_port = options.port_address;
    const lptio::Binding binding = lptio::BindFromEnvironment(bind_options);
    if (!binding.driver) {
        std::cerr << binding.error << std::endl;
        return kExitPortUnusable;
    }
    // Before the start state latches: a second service for this port must
    // not change the board of the first.
    auto opened = tarnwickd::ControlSocket::Open(options.port_address, std::cerr);
    if (const auto* error = std::get_if<tarnwickd::ControlSocketError>(&opened)) {
        std::cerr << kProgramName << ": " << error->message << std::endl;
        return error->kind == tarnwickd::ControlSocketError::Kind::kInUse ? kExitPortUnusable
                                                                          : kExitConfiguration;
    }
    const std::unique_ptr<tarnwickd::ControlSocket> control_socket =
        std::move(std::get<std::unique_ptr<tarnwickd::ControlSocket>>(opened));
    relayops::CommandExecutor executor(*binding.driver, options.port_address);
    const relayops::BoardProfile profile = WithOverrides(board_profile.profile, options);
    tarnwickd::SocketDoor socket_door(loop, executor, control_socket->Fd(), profile.names,
                                      repeated);
    tarnwickd::PulseClock pulses(loop, executor, std::cerr);
    tarnwickd::ApplyStartState(executor, options.start_state, std::cerr);
    std::cerr << "control socket: listening on " << control_socket->Path() << std::endl;
    std::optional<tarnwickd::HttpDoor> http;
    if (options.http.listen) {
        tarnwickd::HttpDoorSettings http_settings;
        http_settings.listen = *options.http.listen;
        http_settings.certificate_pem = options.http.certificate_pem;
        http_settings.key_pem = options.http.key_pem;
        http_settings.names = profile.names;
        http_settings.pulse_durations = profile.pulse_durations;
        http.emplace(loop, executor,
                     tarnwickd::Credentials(options.http.users, options.http.tokens),
                     std::move(http_settings), std::cerr, repeated);
        if (const auto error = http->Start()) {
            std::cerr << kProgramName << ": " << *error << std::endl;
            return kExitPortUnusable;
        }
    }

    std::optional<int> stop_signal;
    std::optional<std::string> fatal;
    tarnwickd::EventLoop::SourceId signal_source = 0;
    signal_source = loop.AddSignals(signals, [&](int signal) {
        stop_signal = signal;
        loop.Remove(signal_source);
        loop.Exit();
    });
    if (mqtt) {
        mqtt->Serve(executor, profile, [&](const std::string& reason) {
            fatal = reason;
            loop.Exit();
        });
    } else {
        std::cerr << "no broker configured: serving the control socket only" << std::endl;
    }
    std::optional<std::string> exhausted;
    try {
        loop.Run();
    } catch (const std::exception& error) {
        // Memory or descriptors ran out: the board must still be left as
        // the commands wanted it, and the broker told.
        exhausted = error.what();
    }
    // However the run ends, no pulse outlives it.
    pulses.EndAll();
    if (fatal) {
        repeated.Flush();
        std::cerr << *fatal << std::endl;
        return kExitConfiguration;
    }
    if (exhausted) {
        const std::string stopped = mqtt ? ": " + mqtt->Stop() : "";
        repeated.Flush();
        std::cerr << kProgramName << ": stopping, a resource ran out (" << *exhausted
                  << "); running pulses were ended" << stopped << std::endl;
        return kExitPortUnusable;
    }
    const std::string stopped = mqtt ? ": " + mqtt->Stop() : "";
    repeated.Flush();
    std::cerr << "stopping on signal " << *stop_signal << " (" << strsignal(*stop_signal) << ")"
              << stopped << std::endl;
    return 0;
}
