#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "lptio/driver_binding.h"
#include "mqtt/bridge_options.h"
#include "mqtt/mqtt_session.h"
#include "mqtt/relay_bridge.h"
#include "mqtt/topics.h"
#include "relayops/termination_signals.h"

namespace {

constexpr const char* kProgramName = "tarnwick-mqtt";

int ConfigurationError(const std::string& error) {
    std::cerr << kProgramName << ": " << error << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const mqtt::OptionsResult read = mqtt::ReadOptions(args, mqtt::SystemOptionSources());
    switch (read.outcome) {
        case mqtt::OptionsResult::Outcome::kHelp:
            std::cout << mqtt::UsageText();
            return 0;
        case mqtt::OptionsResult::Outcome::kVersion:
            std::cout << kProgramName << " " << TARNWICK_VERSION << "\n";
            return 0;
        case mqtt::OptionsResult::Outcome::kError:
            return ConfigurationError(read.error + "\nTry 'tarnwick-mqtt --help'.");
        case mqtt::OptionsResult::Outcome::kRun:
            break;
    }
    const mqtt::BridgeOptions& options = read.options;
    // A broker that goes away mid-write must cost a reconnect, not the
    // process: TLS writes do not pass MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    // From here on a SIGTERM ends the run at a point of our choosing.
    relayops::TerminationSignals signals;
    const mqtt::MosquittoLibrary library;
    const mqtt::Topics topics(options.board, options.discovery_prefix);
    mqtt::MqttSession session(
        {options.broker, std::string(kProgramName) + "-" + options.board, options.username,
         options.password, options.cafile, options.certfile, options.keyfile},
        topics, std::cerr);
    if (const auto error = session.Configure()) {
        return ConfigurationError(*error);
    }
    const lptio::Binding binding = lptio::BindFromEnvironment();
    if (!binding.driver) {
        std::cerr << binding.error << std::endl;
        return 1;
    }
    mqtt::RelayBridge bridge(*binding.driver,
                             {options.board, options.port_base, options.discovery,
                              options.relay_names, TARNWICK_VERSION},
                             topics, session, std::cerr);
    bridge.Start(options.start_state);
    return session.Run(bridge, signals);
}
