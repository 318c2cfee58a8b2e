#pragma once

#include <chrono>
#include <string>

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

// Starts Mosquitto on a free loopback port and `bridge` on a simulated board
// in a throw-away folder, sends `commands` switch commands one after the
// other, each once the state of the one before has come back, then leaves
// the bridge idle for `idle`, with one client watching its control socket,
// and stops it with SIGTERM. Throws
// std::runtime_error when any step fails.
MqttBridgeFigures MeasureMqttBridge(const std::string& bridge, int commands,
                                    std::chrono::seconds idle);

}  // namespace bench
