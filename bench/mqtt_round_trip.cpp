#include "bench/mqtt_round_trip.h"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "bench/line_socket.h"
#include "bench/loopback_broker.h"
#include "bench/measured_process.h"
#include "bench/mqtt_probe.h"
#include "bench/scratch_folder.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStepTimeout{10};
// Lets the PUBACKs of the last states settle before the idle time starts.
constexpr std::chrono::milliseconds kSettle{500};
constexpr int kRelay = 3;

// A topic of the board the bench serves, "bench".
std::string Topic(const std::string& below_base) {
    return "tarnwick/bench/" + below_base;
}

std::vector<std::string> BridgeCommandLine(const std::string& bridge,
                                           const std::filesystem::path& folder,
                                           const LoopbackBroker& broker) {
    // An empty config file, so that nothing in /etc/tarnwick changes the run.
    const std::filesystem::path config = folder / "tarnwickd.conf";
    std::ofstream{config};
    return {bridge,    "--config", config.string(), "--broker", broker.Url(),
            "--board", "bench",    "--start-state", "off"};
}

// Switches relay `kRelay` on and off in turn; each sample runs from the
// publish to the arrival of the relay's new state. The next command goes
// out once the whole-board state of this one is in, so that no sample
// overlaps the tail of the one before.
std::vector<double> RoundTripsOverStrobeMs(MqttProbe& probe, int commands) {
    const std::string relay = Topic("relay/" + std::to_string(kRelay));
    std::vector<double> over_ms;
    for (int command = 0; command < commands; ++command) {
        const bool on = command % 2 == 0;
        const std::string state = on ? "ON" : "OFF";
        const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
        const std::int64_t sent_ns = SteadyNowNs();
        probe.Publish(relay + "/set", state);
        const MqttProbe::Message reply = probe.WaitFor(relay + "/state", state, deadline);
        const std::string byte = on ? std::to_string(1 << (kRelay - 1)) : "0";
        probe.WaitFor(Topic("state"), "{\"byte\":" + byte + ",", deadline);
        over_ms.push_back(static_cast<double>(reply.received_ns - sent_ns) / 1e6 -
                          board::RelayController::kStrobeTimeMs);
    }
    return over_ms;
}

}  // namespace

MqttBridgeFigures MeasureMqttBridge(const std::string& bridge, int commands,
                                    std::chrono::seconds idle) {
    const ScratchFolder folder;
    const LoopbackBroker broker(folder.Path());
    const std::filesystem::path sockets = folder.Path() / "run";
    MeasuredProcess process(
        BridgeCommandLine(bridge, folder.Path(), broker),
        {"LPTIO_DRIVER=sim", "LPTIO_SIM_FILE=" + (folder.Path() / "board").string(),
         "TARNWICK_SOCKET_DIR=" + sockets.string()});
    process.AwaitLine("connected to ", kStepTimeout);
    MqttProbe probe(broker.Port(), {Topic("availability"), Topic("state"), Topic("relay/+/state")},
                    kStepTimeout);
    probe.WaitFor(Topic("availability"), "online", std::chrono::steady_clock::now() + kStepTimeout);
    // The retained states of the connect may still be on their way.
    probe.ServeFor(kSettle);

    const long received_before = probe.Received();
    const std::vector<double> over_ms = RoundTripsOverStrobeMs(probe, commands);
    probe.ServeFor(kSettle);
    const double messages_per_command =
        static_cast<double>(probe.Received() - received_before) / commands;

    LineSocket watcher((sockets / "378.sock").string(), kStepTimeout);
    watcher.Send("{\"command\":\"watch\"}\n");
    watcher.Receive(kStepTimeout);
    // The service goes back to sleep after that answer: not a wake-up of the idle time.
    probe.ServeFor(kSettle);
    const double cpu_before_ms = process.CpuMs();
    const long wakeups_before = process.VoluntarySwitches();
    const int published_while_idle = probe.ServeFor(idle);
    const double idle_cpu_ms = process.CpuMs() - cpu_before_ms;
    const long idle_wakeups = process.VoluntarySwitches() - wakeups_before;
    if (published_while_idle != 0) {
        throw std::runtime_error("the idle bridge published " +
                                 std::to_string(published_while_idle) + " messages");
    }
    const double peak_rss_mib = process.PeakRssMib();

    process.StopCleanly(kStepTimeout);
    probe.WaitFor(Topic("availability"), "offline",
                  std::chrono::steady_clock::now() + kStepTimeout);
    return {commands,
            Median(over_ms),
            Percentile(over_ms, 99),
            messages_per_command,
            idle,
            idle_cpu_ms,
            idle_wakeups,
            peak_rss_mib};
}

}  // namespace bench
