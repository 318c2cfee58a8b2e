#include "bench/backlog_bench.h"

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/benched_service.h"
#include "bench/board_trace.h"
#include "bench/http_get.h"
#include "bench/line_socket.h"
#include "bench/loopback_broker.h"
#include "bench/loopback_port.h"
#include "bench/mqtt_probe.h"
#include "bench/scratch_folder.h"
#include "bench/socket_reading.h"
#include "bench/steady_now.h"
#include "bench/text_file.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStepTimeout{10};
// A status of each kind every 20 ms: a monitor's pace, not a flood of its own.
constexpr std::chrono::milliseconds kPace{20};
// How long past the window a request sent in it may still be answered, so
// that one sent just before the end is not counted as unanswered.
constexpr std::chrono::seconds kGrace{2};
constexpr int kPulsedRelay = 8;
constexpr int kPulseMs = 500;
// The backlog toggles the other seven relays, none of which ends the pulse.
constexpr int kToggledRelays = 7;
const char* const kStatusPath = "/api/v1/status";
const char* const kStatusRequest = "{\"command\":\"status\"}\n";

std::string Topic(const std::string& below_base) {
    return "tarnwick/bench/" + below_base;
}

std::string Toggle(int index) {
    return "{\"command\":\"toggle\",\"relays\":[" + std::to_string(1 + index % kToggledRelays) +
           "]}\n";
}

double MsSince(std::int64_t from_ns) {
    return static_cast<double>(SteadyNowNs() - from_ns) / 1e6;
}

std::chrono::milliseconds Left(Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds{0});
}

void ExpectOk(const LineSocket::Line& line) {
    if (line.text.find("\"ok\":true") == std::string::npos) {
        throw std::runtime_error("the service answered: " + line.text);
    }
}

// One build's service on a broker of its own, with the clients that load it
// and the two that sample it.
class BacklogRig {
public:
    explicit BacklogRig(const std::string& service)
        : broker_(broker_folder_.Path()),
          http_port_(FreeLoopbackPort()),
          service_(service,
                   {"--broker", broker_.Url(), "--board", "bench", "--start-state", "off",
                    "--http-listen", "127.0.0.1:" + std::to_string(http_port_)},
                   BenchedService::Trace::kOn) {
        service_.Process().AwaitLine("serving HTTP", kStepTimeout);
        service_.Process().AwaitLine("connected to ", kStepTimeout);
        publisher_ = std::make_unique<MqttProbe>(broker_.Port(),
                                                 std::vector<std::string>{Topic("availability")},
                                                 kStepTimeout, "tarnwick-bench-backlog");
        // Online comes once the service has subscribed to its commands.
        publisher_->WaitFor(Topic("availability"), "online", Clock::now() + kStepTimeout);
        status_client_ = std::make_unique<LineSocket>(service_.SocketPath(), kStepTimeout);
        http_ = std::make_unique<TcpClient>(http_port_);
    }

    BacklogFigures Run(int mqtt_commands, int socket_clients, std::chrono::seconds window) {
        std::vector<std::unique_ptr<LineSocket>> commanders;
        for (int i = 0; i < socket_clients; ++i) {
            commanders.push_back(std::make_unique<LineSocket>(service_.SocketPath(), kStepTimeout));
        }
        // Both samplers answer once before the load, so that a refusal is
        // an error and not a slow answer.
        status_client_->Send(kStatusRequest);
        ExpectOk(status_client_->Receive(kStepTimeout));
        HttpGet(*http_, http_port_, kStatusPath, kStepTimeout);

        LineSocket pulser(service_.SocketPath(), kStepTimeout);
        pulse_sent_ns_ = SteadyNowNs();
        const auto deadline = Clock::now() + window;
        pulser.Send("{\"command\":\"pulse\",\"relay\":" + std::to_string(kPulsedRelay) +
                    ",\"ms\":" + std::to_string(kPulseMs) + "}\n");
        ExpectOk(pulser.Receive(kStepTimeout));
        for (int i = 0; i < mqtt_commands; ++i) {
            publisher_->Publish(Topic("relay/" + std::to_string(1 + i % kToggledRelays) + "/set"),
                                "TOGGLE");
        }
        for (int i = 0; i < socket_clients; ++i) {
            commanders[static_cast<std::size_t>(i)]->Send(Toggle(i));
        }
        publisher_->AwaitAcknowledged(deadline);
        Sample(deadline);
        return {mqtt_commands,
                socket_clients,
                window,
                Pulse(),
                socket_status_.Percentile(99),
                http_status_.Percentile(99),
                socket_status_.Count()};
    }

private:
    // Both kinds of status in turns until `deadline`; the first that is not
    // answered within the grace after it ends the sampling, as every later
    // one would wait too.
    void Sample(Clock::time_point deadline) {
        const auto answer_by = deadline + kGrace;
        while (Clock::now() < deadline) {
            const auto round = Clock::now();
            std::int64_t sent_ns = SteadyNowNs();
            try {
                status_client_->Send(kStatusRequest);
                const LineSocket::Line answer = status_client_->Receive(Left(answer_by));
                socket_status_.Answered(static_cast<double>(answer.received_ns - sent_ns) / 1e6);
                sent_ns = SteadyNowNs();
                const HttpAnswer got = HttpGet(*http_, http_port_, kStatusPath, Left(answer_by));
                http_status_.Answered(static_cast<double>(got.head_ns - sent_ns) / 1e6);
            } catch (const ReadTimedOut&) {
                (socket_status_.Count() == http_status_.Count() ? socket_status_ : http_status_)
                    .Unanswered(MsSince(sent_ns));
                break;
            }
            std::this_thread::sleep_until(round + kPace);
        }
        if (socket_status_.Empty() || http_status_.Empty()) {
            // Not one answer in the whole window: each kind counts as waiting all of it.
            const double waited_ms = MsSince(pulse_sent_ns_);
            for (WaitedSamples* samples : {&socket_status_, &http_status_}) {
                if (samples->Empty()) {
                    samples->Unanswered(waited_ms);
                }
            }
        }
    }

    AtLeast Pulse() const {
        const auto latches = TracedLatches(ReadFile(service_.TracePath()),
                                           board::RelayController::kDefaultPortAddress);
        if (const auto length = PulseLengthMs(latches, kPulsedRelay)) {
            return {*length, false};
        }
        return {MsSince(pulse_sent_ns_), true};
    }

    ScratchFolder broker_folder_;
    LoopbackBroker broker_;
    int http_port_;
    BenchedService service_;
    std::unique_ptr<MqttProbe> publisher_;
    std::unique_ptr<LineSocket> status_client_;
    std::unique_ptr<TcpClient> http_;
    WaitedSamples socket_status_;
    WaitedSamples http_status_;
    std::int64_t pulse_sent_ns_ = 0;
};

}  // namespace

SideBySide<BacklogFigures> MeasureBacklog(const std::string& tarnwick, const std::string& baseline,
                                          int mqtt_commands, int socket_clients,
                                          std::chrono::seconds window) {
    // One after the other: each backlog keeps its board busy for a minute,
    // and the other service's would share the CPUs.
    BacklogFigures ours = BacklogRig(tarnwick).Run(mqtt_commands, socket_clients, window);
    BacklogFigures theirs = BacklogRig(baseline).Run(mqtt_commands, socket_clients, window);
    return {ours, theirs};
}

}  // namespace bench
