/*
 * Runs several services against one broker and times them in two phases: rounds of relay commands,
 * then a single Home Assistant announcement. `MeasureFleet` drives a `Fleet`, which owns the
 * broker and one `FleetBoard` per service; each board pairs the service process with an MQTT probe
 * subscribed to its topics. Start-up has to finish first, because the probes must hold their
 * subscriptions and the process ids must be known before anything is measured. CPU figures are
 * differences between two readings around a phase, while memory is read once at the end, with the
 * processes still running.
 */
#include "bench/fleet_bench.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bench/benched_service.h"
#include "bench/loopback_broker.h"
#include "bench/mqtt_probe.h"
#include "bench/process_reading.h"
#include "bench/scratch_folder.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"
#include "board/relay_controller.h"
#include "relayops/relay_status.h"
#include "tarnwickd/mqtt/relay_bridge.h"
#include "tarnwickd/mqtt/topics.h"
#include "tarnwickd/service_options.h"

namespace bench {

namespace {

// Bounds each wait for the broker or a service. Within a round or a burst it makes one deadline
// that all boards share, so the limit does not grow with the fleet.
constexpr std::chrono::seconds kStepTimeout{30};
constexpr std::chrono::seconds kStopTimeout{10};
// Lets the broker's last acknowledgements of the burst in before it is read.
constexpr std::chrono::milliseconds kSettle{200};
// The one relay the rounds switch. As no other is commanded, the state byte is expected to be this
// relay's mask or 0.
constexpr int kRelay = 3;

// Counts from 1 and pads to two digits: board 0 is "fleet-01", board 9 "fleet-10", board 99
// "fleet-100".
std::string BoardName(int board) {
    const std::string number = std::to_string(board + 1);
    return "fleet-" + std::string(number.size() < 2 ? 1 : 0, '0') + number;
}

// The harness's `count` children called `name`, which are the fleet's when
// there are no more of them.
std::vector<pid_t> FleetChildren(const std::string& name, int count) {
    std::vector<pid_t> pids = ChildrenCalled(name);
    // An exact match is required, as a child of the same name from elsewhere in the harness would
    // otherwise have its memory or CPU time counted as the fleet's.
    if (static_cast<int>(pids.size()) != count) {
        throw std::runtime_error("the harness has " + std::to_string(pids.size()) + " " + name +
                                 " running, not " + std::to_string(count));
    }
    return pids;
}

// One bench of the fleet: its service, and the client that sees its topics
// as Home Assistant does and sends its commands.
class FleetBoard {
public:
    // `topics_` and `service_` are both built from `name_`, so `name_` must stay declared before
    // them. The relays start off, which makes the first round's ON a real change.
    FleetBoard(const std::string& service, const std::string& broker_url, int board)
        : name_(BoardName(board)),
          topics_(name_, tarnwickd::DefaultBaseTopic(name_),
                  tarnwickd::ServiceOptions{}.discovery_prefix, tarnwickd::kDefaultBirthTopic),
          service_(service, {"--broker", broker_url, "--board", name_, "--start-state", "off"}) {}

    // Once the service is on the broker: subscribes to every topic the
    // board republishes for Home Assistant, the availability last, whose
    // retained `online` then comes after every retained message before it.
    void Subscribe(int port) {
        service_.Process().AwaitLine("connected to ", kStepTimeout);
        std::vector<std::string> topics = topics_.DiscoveryConfigs();
        // Published empty for a relay that is no supply: a removal, but a message.
        for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
            topics.push_back(topics_.CycleButtonConfig(relay));
        }
        for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
            topics.push_back(topics_.RelayState(relay));
        }
        topics.push_back(topics_.State());
        // Taken before the availability is added: a republish is expected to bring one message for
        // each config, cycle button, relay state and the byte's state, but no availability.
        republished_ = static_cast<long>(topics.size());
        topics.push_back(topics_.Availability());
        probe_.emplace(port, topics, kStepTimeout, "tarnwick-bench-" + name_);
        probe_->WaitFor(topics_.Availability(), "online",
                        std::chrono::steady_clock::now() + kStepTimeout);
    }

    void Command(bool on) {
        // The clock is read before the publish, so the time to send the command is part of the
        // figure.
        sent_ns_ = SteadyNowNs();
        probe_->Publish(topics_.RelaySet(kRelay), on ? "ON" : "OFF");
    }

    // The relay's state, then the byte's, which closes the latch's states.
    double AwaitState(bool on, std::chrono::steady_clock::time_point deadline) {
        const MqttProbe::Message state =
            probe_->WaitFor(topics_.RelayState(kRelay), on ? "ON" : "OFF", deadline);
        // The comma after the number in the pattern below ends it, so that a wait for 4 is not met
        // by 40.
        const std::string byte = on ? std::to_string(relayops::RelayMask(kRelay)) : "0";
        probe_->WaitFor(topics_.State(), "{\"byte\":" + byte + ",", deadline);
        // Only the relay's own message is timed; the wait for the byte just keeps the next round
        // from starting early. With a 50 ms strobe, a state received 53 ms after the command gives
        // 3.
        return static_cast<double>(state.received_ns - sent_ns_) / 1e6 -
               board::RelayController::kStrobeTimeMs;
    }

    // Must run before the announcement is published, since `Republished` is the probe's running
    // count less the one noted here.
    void BeginRepublish() { received_before_ = probe_->Received(); }

    // When the board's republish was in, the byte's state being its last
    // message; throws when any of its configs and states did not come.
    std::int64_t AwaitRepublished(std::chrono::steady_clock::time_point deadline) {
        const MqttProbe::Message last = probe_->WaitFor(topics_.State(), "{", deadline);
        // Fewer messages mean that some are missing, more that something else arrived in between;
        // either way the burst's figures would not describe one republish.
        if (Republished() != republished_) {
            throw std::runtime_error(name_ + " republished " + std::to_string(Republished()) +
                                     " messages, not " + std::to_string(republished_));
        }
        return last.received_ns;
    }

    long Republished() const { return probe_->Received() - received_before_; }
    MeasuredProcess& Process() { return service_.Process(); }

private:
    std::string name_;
    tarnwickd::Topics topics_;
    BenchedService service_;
    std::optional<MqttProbe> probe_;
    long republished_ = 0;
    std::int64_t sent_ns_ = 0;
    long received_before_ = 0;
};

// Members are destroyed in reverse order of declaration: the services go first, then the broker
// they are connected to, then the folder the broker was given.
class Fleet {
public:
    Fleet(const std::string& service, int boards) : broker_(broker_folder_.Path()) {
        // All started before any is awaited, so that their starts overlap.
        for (int board = 0; board < boards; ++board) {
            boards_.push_back(std::make_unique<FleetBoard>(service, broker_.Url(), board));
        }
        for (const auto& board : boards_) {
            board->Subscribe(broker_.Port());
        }
        broker_pid_ = FleetChildren("mosquitto", 1).front();
        service_pids_ = FleetChildren("tarnwickd", boards);
    }

    // Gives one sample per board and round, so 10 boards over 20 rounds make 200. Even rounds
    // switch on and odd ones off, so that each command changes the relay.
    std::vector<double> Rounds(int rounds) {
        std::vector<double> over_ms;
        for (int round = 0; round < rounds; ++round) {
            const bool on = round % 2 == 0;
            // All commands go out before any state is awaited; awaiting inside this loop would put
            // the boards one after another and take the load off the broker.
            for (const auto& board : boards_) {
                board->Command(on);
            }
            const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
            for (const auto& board : boards_) {
                over_ms.push_back(board->AwaitState(on, deadline));
            }
        }
        return over_ms;
    }

    // Home Assistant's start: its `online`, to every board's republish.
    void Announce(FleetFigures& figures) {
        // Connected before the first readings, so that the broker's work for this connection stays
        // out of the burst's figures.
        MqttProbe home_assistant(broker_.Port(), {}, kStepTimeout, "tarnwick-bench-home-assistant");
        const ProcessReading broker_before = ReadProcess(broker_pid_);
        const double services_before = ServicesCpuMs();
        for (const auto& board : boards_) {
            board->BeginRepublish();
        }
        const std::int64_t sent_ns = SteadyNowNs();
        home_assistant.Publish(tarnwickd::kDefaultBirthTopic, "online");
        const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
        // Holds the latest arrival over all boards, whatever order they are awaited in: arrivals
        // at 610, 650 and 630 ms make the burst 650 ms.
        std::int64_t last_ns = sent_ns;
        for (const auto& board : boards_) {
            last_ns = std::max(last_ns, board->AwaitRepublished(deadline));
            figures.discovery_messages += board->Republished();
        }
        home_assistant.ServeFor(kSettle);
        const ProcessReading broker_after = ReadProcess(broker_pid_);
        figures.discovery_ms = static_cast<double>(last_ns - sent_ns) / 1e6;
        // The settings' default, reported beside the burst's time and not subtracted from it.
        figures.discovery_wait_ms =
            static_cast<double>(tarnwickd::BridgeSettings{}.republish_wait.count());
        figures.discovery_in_kib = broker_after.read_kib - broker_before.read_kib;
        figures.discovery_out_kib = broker_after.written_kib - broker_before.written_kib;
        figures.discovery_broker_cpu_ms = broker_after.cpu_ms - broker_before.cpu_ms;
        figures.discovery_services_cpu_ms = ServicesCpuMs() - services_before;
    }

    double ServicesCpuMs() const {
        double sum = 0;
        for (const auto& board : boards_) {
            sum += board->Process().CpuMs();
        }
        return sum;
    }

    // Adds up each service's own peak, so pages the services share are counted once for each of
    // them.
    double ServicesRssMib() const {
        double sum = 0;
        for (const auto& board : boards_) {
            sum += board->Process().PeakRssMib();
        }
        return sum;
    }

    // Pss splits a shared page among the processes that map it, so the sum counts it once. It is
    // read from live processes, hence before `Stop`.
    double ServicesProportionalMib() const {
        double sum = 0;
        for (const pid_t pid : service_pids_) {
            sum += ReadProcess(pid).proportional_mib;
        }
        return sum;
    }

    ProcessReading Broker() const { return ReadProcess(broker_pid_); }

    void Stop() {
        for (const auto& board : boards_) {
            board->Process().StopCleanly(kStopTimeout);
        }
    }

private:
    ScratchFolder broker_folder_;
    LoopbackBroker broker_;
    std::vector<std::unique_ptr<FleetBoard>> boards_;
    pid_t broker_pid_ = -1;
    std::vector<pid_t> service_pids_;
};

}  // namespace

FleetFigures MeasureFleet(const std::string& tarnwick, int boards, int rounds) {
    Fleet fleet(tarnwick, boards);
    FleetFigures figures;
    figures.boards = boards;
    figures.rounds = rounds;
    // Read once the fleet is up and subscribed, which keeps start-up work out of the rounds' CPU
    // time.
    const double broker_before_ms = fleet.Broker().cpu_ms;
    const double services_before_ms = fleet.ServicesCpuMs();
    const std::vector<double> over_ms = fleet.Rounds(rounds);
    figures.broker_cpu_ms = fleet.Broker().cpu_ms - broker_before_ms;
    figures.services_cpu_ms = fleet.ServicesCpuMs() - services_before_ms;
    figures.median_over_ms = Median(over_ms);
    figures.p99_over_ms = Percentile(over_ms, 99);
    fleet.Announce(figures);
    // Memory comes after the burst, so the peaks cover it too, and before `Stop`, while there are
    // still processes to read.
    figures.broker_rss_mib = fleet.Broker().peak_rss_mib;
    figures.services_rss_mib = fleet.ServicesRssMib();
    figures.services_proportional_mib = fleet.ServicesProportionalMib();
    fleet.Stop();
    return figures;
}

}  // namespace bench
