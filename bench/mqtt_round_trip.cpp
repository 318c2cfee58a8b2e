#include "bench/mqtt_round_trip.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bench/benched_service.h"
#include "bench/line_socket.h"
#include "bench/loopback_broker.h"
#include "bench/mqtt_probe.h"
#include "bench/python_echo.h"
#include "bench/scratch_folder.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStepTimeout{10};
// Lets the PUBACKs of the last states settle before the idle time starts.
constexpr std::chrono::milliseconds kSettle{500};
// How long each probe is served at a time while both services idle.
constexpr std::chrono::milliseconds kIdleSlice{100};
constexpr int kRelay = 3;

// A topic of the board the bench serves, "bench".
std::string Topic(const std::string& below_base) {
    return "tarnwick/bench/" + below_base;
}

// One build's service on a broker of its own, with the probe that commands
// it and, once the idle time begins, a client watching its socket.
class BridgeRig {
public:
    explicit BridgeRig(const std::string& service)
        : broker_(broker_folder_.Path()),
          service_(service,
                   {"--broker", broker_.Url(), "--board", "bench", "--start-state", "off"}) {
        service_.Process().AwaitLine("connected to ", kStepTimeout);
        probe_.emplace(
            broker_.Port(),
            std::vector<std::string>{Topic("availability"), Topic("state"), Topic("relay/+/state")},
            kStepTimeout);
        probe_->WaitFor(Topic("availability"), "online",
                        std::chrono::steady_clock::now() + kStepTimeout);
        // The retained states of the connect may still be on their way.
        probe_->ServeFor(kSettle);
        received_before_ = probe_->Received();
    }

    // Switches relay `kRelay` on and off in turn; the sample runs from the
    // publish to the arrival of the relay's new state. It returns once the
    // whole-board state is in too, so that no sample overlaps the tail of
    // the one before.
    void RoundTrip() {
        const std::string relay = Topic("relay/" + std::to_string(kRelay));
        const bool on = over_ms_.size() % 2 == 0;
        const std::string state = on ? "ON" : "OFF";
        const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
        const std::int64_t sent_ns = SteadyNowNs();
        probe_->Publish(relay + "/set", state);
        const MqttProbe::Message reply = probe_->WaitFor(relay + "/state", state, deadline);
        const std::string byte = on ? std::to_string(1 << (kRelay - 1)) : "0";
        probe_->WaitFor(Topic("state"), "{\"byte\":" + byte + ",", deadline);
        over_ms_.push_back(static_cast<double>(reply.received_ns - sent_ns) / 1e6 -
                           board::RelayController::kStrobeTimeMs);
    }

    // Counts the states of the commands and connects the watch client.
    void EndCommands() {
        probe_->ServeFor(kSettle);
        messages_per_command_ = static_cast<double>(probe_->Received() - received_before_) /
                                static_cast<double>(over_ms_.size());
        watcher_ = std::make_unique<LineSocket>(service_.SocketPath(), kStepTimeout);
        watcher_->Send("{\"command\":\"watch\"}\n");
        watcher_->Receive(kStepTimeout);
        // The service goes back to sleep after that answer: not a wake-up of the idle time.
        probe_->ServeFor(kSettle);
    }

    void BeginIdle() {
        cpu_before_ms_ = service_.Process().CpuMs();
        wakeups_before_ = service_.Process().VoluntarySwitches();
    }

    // Serves the probe for `slice` and counts what was published meanwhile.
    void ServeIdle(std::chrono::milliseconds slice) {
        published_while_idle_ += probe_->ServeFor(slice);
    }

    MqttBridgeFigures EndIdle(std::chrono::seconds idle) {
        if (published_while_idle_ != 0) {
            throw std::runtime_error("the idle bridge published " +
                                     std::to_string(published_while_idle_) + " messages");
        }
        return {static_cast<int>(over_ms_.size()),
                Median(over_ms_),
                Percentile(over_ms_, 99),
                messages_per_command_,
                idle,
                service_.Process().CpuMs() - cpu_before_ms_,
                service_.Process().VoluntarySwitches() - wakeups_before_,
                service_.Process().PeakRssMib()};
    }

    int BrokerPort() const { return broker_.Port(); }

    void Stop() {
        service_.Process().StopCleanly(kStepTimeout);
        probe_->WaitFor(Topic("availability"), "offline",
                        std::chrono::steady_clock::now() + kStepTimeout);
    }

private:
    ScratchFolder broker_folder_;
    LoopbackBroker broker_;
    BenchedService service_;
    std::optional<MqttProbe> probe_;
    std::unique_ptr<LineSocket> watcher_;
    long received_before_ = 0;
    std::vector<double> over_ms_;
    double messages_per_command_ = 0;
    double cpu_before_ms_ = 0;
    long wakeups_before_ = 0;
    int published_while_idle_ = 0;
};

}  // namespace

MqttComparison MeasureMqttBridge(const std::string& tarnwick, const std::string& baseline,
                                 const std::string& echo_script, int commands,
                                 std::chrono::seconds idle) {
    BridgeRig ours(tarnwick);
    BridgeRig theirs(baseline);
    std::optional<PythonEcho> python(std::in_place, echo_script, ours.BrokerPort());
    for (int command = 0; command < commands; ++command) {
        ours.RoundTrip();
        theirs.RoundTrip();
        python->RoundTrip();
    }
    const double python_median_ms = Median(python->SamplesMs());
    // Gone before the idle time, which is the services' alone.
    python.reset();
    ours.EndCommands();
    theirs.EndCommands();
    // Both idle over the same time, each probe served in turn.
    ours.BeginIdle();
    theirs.BeginIdle();
    const auto end = std::chrono::steady_clock::now() + idle;
    while (std::chrono::steady_clock::now() < end) {
        ours.ServeIdle(kIdleSlice);
        theirs.ServeIdle(kIdleSlice);
    }
    // Both idle times end before either service stops.
    MqttComparison figures{{ours.EndIdle(idle), theirs.EndIdle(idle)}, python_median_ms};
    ours.Stop();
    theirs.Stop();
    return figures;
}

}  // namespace bench
