#pragma once

#include <chrono>
#include <string>

#include "bench/service_programs.h"

namespace bench {

// What tarnwickd costs, served on a loopback broker with the simulated
// board.
struct MqttBridgeFigures {
    int commands = 0;
    double median_over_ms = 0;  // command published to its relay's state received, minus strobe
    double p99_over_ms = 0;
    double messages_per_command = 0;  // states published per one-relay command
    std::chrono::seconds idle{0};
    double idle_cpu_ms = 0;   // the bridge's CPU clock across the idle time
    long idle_wakeups = 0;    // its voluntary context switches across the idle time
    double peak_rss_mib = 0;  // VmHWM after the commands and the idle time
};

struct MqttComparison {
    SideBySide<MqttBridgeFigures> services;
    // The floor: a Python paho client that echoes each command as its state
    // on this build's broker, command to state, in the same turns.
    double python_median_ms = 0;
};

// Starts a Mosquitto on a free loopback port for each build and its service
// on a simulated board in a throw-away folder, and the Python echo
// `echo_script` on this build's broker; sends `commands` switch commands to
// each in turn, each once the state of the one before has come back, then
// leaves both services idle for the same `idle`, with one client watching
// each control socket, and stops them with SIGTERM. Throws
// std::runtime_error when any step fails.
MqttComparison MeasureMqttBridge(const std::string& tarnwick, const std::string& baseline,
                                 const std::string& echo_script, int commands,
                                 std::chrono::seconds idle);

}  // namespace bench
