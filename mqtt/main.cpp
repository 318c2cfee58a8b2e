/*
 * Runs the bridge between an MQTT broker and the relay board on one event loop. main reads the
 * options, configures the broker link, binds the port driver, and then ties the link's callbacks
 * to the bridge before it enters the loop. Two events record a reason and quit the loop: a signal,
 * which leads to an orderly stop and exit code 0, and a fatal link error, which gives 1. Later
 * objects are built from earlier ones and destroyed before them, so the order of the declarations
 * matters.
 */
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "lptio/driver_binding.h"
#include "mqtt/bridge_options.h"
#include "mqtt/broker_link.h"
#include "mqtt/event_loop.h"
#include "mqtt/log_limiter.h"
#include "mqtt/pulse_clock.h"
#include "mqtt/relay_bridge.h"
#include "mqtt/topics.h"
#include "relayops/command_executor.h"
#include "relayops/termination_signals.h"

namespace {

constexpr const char* kProgramName = "tarnwick-mqtt";

int ConfigurationError(const std::string& error) {
    std::cerr << kProgramName << ": " << error << std::endl;
    return 1;
}

// --help and --version: output that cannot be written is an error like any other.
int PrintAndExit(const std::string& text) {
    std::cout << text;
    // The flush forces the write now, so a full disk or a closed pipe shows in the stream state
    // tested next, while the exit code can still tell of it.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << kProgramName << ": cannot write to standard output: " << std::strerror(errno)
                  << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A broker that goes away mid-write must cost a reconnect, not the
    // process: TLS writes do not pass MSG_NOSIGNAL. Also makes a closed
    // standard output an error that is reported.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const mqtt::OptionsResult read = mqtt::ReadOptions(args, mqtt::SystemOptionSources());
    switch (read.outcome) {
        case mqtt::OptionsResult::Outcome::kHelp:
            return PrintAndExit(mqtt::UsageText());
        case mqtt::OptionsResult::Outcome::kVersion:
            return PrintAndExit(std::string(kProgramName) + " " + TARNWICK_VERSION + "\n");
        case mqtt::OptionsResult::Outcome::kError:
            return ConfigurationError(read.error + "\nTry 'tarnwick-mqtt --help'.");
        case mqtt::OptionsResult::Outcome::kRun:
            break;
    }
    const mqtt::BridgeOptions& options = read.options;
    // From here on a signal ends the run at a point of our choosing.
    relayops::TerminationSignals signals;
    // Declared ahead of the link, so the library is initialised before the link uses it and
    // cleaned up after the link is gone.
    const mqtt::MosquittoLibrary library;
    mqtt::EventLoop loop;
    mqtt::LogLimiter repeated(std::cerr);
    const mqtt::Topics topics(options.board, options.discovery_prefix);
    mqtt::BrokerLink link(loop,
                          {.broker = options.broker,
                           .client_id = std::string(kProgramName) + "-" + options.board,
                           .board = options.board,
                           .username = options.username,
                           .password = options.password,
                           .cafile = options.cafile,
                           .certfile = options.certfile,
                           .keyfile = options.keyfile},
                          topics, std::cerr, repeated);
    // Comes before the driver is bound, so a wrong link setting ends the program ahead of that
    // step.
    if (const auto error = link.Configure()) {
        return ConfigurationError(*error);
    }
    const lptio::Binding binding = lptio::BindFromEnvironment();
    if (!binding.driver) {
        std::cerr << binding.error << std::endl;
        return 1;
    }
    relayops::CommandExecutor executor(*binding.driver, options.port_address);
    mqtt::RelayBridge bridge(
        loop, executor, {options.board, options.discovery, options.relay_names, TARNWICK_VERSION},
        topics, link, std::cerr, repeated);
    mqtt::PulseClock pulses(loop, executor, std::cerr);
    bridge.Start(options.start_state);

    std::optional<int> stop_signal;
    std::optional<std::string> fatal;
    // Declared ahead of the lambda, which captures it by reference and so sees the id that
    // AddSignals returned.
    mqtt::EventLoop::SourceId signal_source = 0;
    signal_source = loop.AddSignals(signals, [&](int signal) {
        stop_signal = signal;
        loop.Remove(signal_source);
        loop.Quit();
    });
    link.Start({
        [&](std::string_view topic, std::string_view payload) {
            bridge.HandleMessage(topic, payload, mqtt::EventLoop::Clock::now());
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
    // Without a fatal reason it was the signal callback that quit the loop, so stop_signal holds a
    // value when it is dereferenced below. Should both be set, the fatal reason wins.
    if (fatal) {
        repeated.Flush();
        std::cerr << *fatal << std::endl;
        return 1;
    }
    const std::string stopped = link.Stop();
    repeated.Flush();
    std::cerr << "stopping on signal " << *stop_signal << " (" << strsignal(*stop_signal)
              << "): " << stopped << std::endl;
    return 0;
}
