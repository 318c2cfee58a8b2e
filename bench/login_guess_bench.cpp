#include "bench/login_guess_bench.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/benched_service.h"
#include "bench/child_process.h"
#include "bench/line_socket.h"
#include "bench/login_guesser.h"
#include "bench/loopback_broker.h"
#include "bench/loopback_port.h"
#include "bench/mqtt_probe.h"
#include "bench/scratch_folder.h"
#include "bench/socket_reading.h"
#include "bench/steady_now.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStepTimeout{10};
// The guesses run this long before the first sample, so that every sample
// meets them at their rate.
constexpr std::chrono::seconds kRampUp{1};
constexpr int kRelay = 3;
// How long past the cap a request sent before it may still be answered, so
// that one sent just before the end is not counted as unanswered.
constexpr std::chrono::seconds kGrace{2};

std::string Topic(const std::string& below_base) {
    return "tarnwick/bench/" + below_base;
}

double MsSince(std::int64_t from_ns) {
    return static_cast<double>(SteadyNowNs() - from_ns) / 1e6;
}

std::chrono::milliseconds Left(Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds{0});
}

// A users file with one user, "bench", whose yescrypt hash mkpasswd made.
std::filesystem::path UsersFile(const std::filesystem::path& folder) {
    ChildProcess mkpasswd({"mkpasswd", "-m", "yescrypt", "bench-password"}, {},
                          ChildProcess::Stderr::kWithOutput);
    std::string hash;
    const bool ended = mkpasswd.ReadUntilEnd(hash, Clock::now() + kStepTimeout);
    rusage ignored{};
    if (!ended || mkpasswd.Wait(ignored) != 0 || hash.compare(0, 3, "$y$") != 0) {
        throw std::runtime_error("mkpasswd -m yescrypt gave no hash: " + hash);
    }
    const std::filesystem::path users = folder / "http-users";
    if (!(std::ofstream(users) << "bench:" << hash).flush()) {
        throw std::runtime_error("cannot write " + users.string());
    }
    return users;
}

// One build's service with logins required, and the two clients of its
// other doors that sample it.
class GuessRig {
public:
    explicit GuessRig(const std::string& service)
        : broker_(broker_folder_.Path()),
          http_port_(FreeLoopbackPort()),
          service_(service, {"--broker", broker_.Url(), "--board", "bench", "--start-state", "off",
                             "--http-listen", "127.0.0.1:" + std::to_string(http_port_),
                             "--http-users", UsersFile(broker_folder_.Path()).string()}) {
        service_.Process().AwaitLine("serving HTTP", kStepTimeout);
        service_.Process().AwaitLine("connected to ", kStepTimeout);
        probe_ = std::make_unique<MqttProbe>(
            broker_.Port(),
            std::vector<std::string>{Topic("availability"), Topic("state"),
                                     Topic("relay/" + std::to_string(kRelay) + "/state")},
            kStepTimeout);
        probe_->WaitFor(Topic("availability"), "online", Clock::now() + kStepTimeout);
        // The retained states of the connect may still be on their way.
        probe_->ServeFor(std::chrono::milliseconds{500});
        status_client_ = std::make_unique<LineSocket>(service_.SocketPath(), kStepTimeout);
    }

    LoginGuessFigures Run(int per_second, int rounds, std::chrono::seconds cap) {
        const LoginGuesser guesser(http_port_, per_second);
        std::this_thread::sleep_for(kRampUp);
        const std::int64_t started_ns = SteadyNowNs();
        const auto deadline = Clock::now() + cap;
        for (int round = 0; round < rounds && Clock::now() < deadline; ++round) {
            if (!SampleStatus(deadline + kGrace) ||
                !SampleCommand(round % 2 == 0, deadline + kGrace)) {
                break;
            }
        }
        if (mqtt_.Empty()) {
            // The socket's status never came, so no command was sent: it
            // would have waited behind the same stall.
            mqtt_.Unanswered(MsSince(started_ns));
        }
        return {per_second,           mqtt_.Count(),  status_.Percentile(99),
                mqtt_.Percentile(99), guesser.Sent(), guesser.Answered()};
    }

private:
    bool SampleStatus(Clock::time_point deadline) {
        const std::int64_t sent_ns = SteadyNowNs();
        try {
            status_client_->Send("{\"command\":\"status\"}\n");
            const LineSocket::Line answer = status_client_->Receive(Left(deadline));
            status_.Answered(static_cast<double>(answer.received_ns - sent_ns) / 1e6);
            return true;
        } catch (const ReadTimedOut&) {
            status_.Unanswered(MsSince(sent_ns));
            return false;
        }
    }

    // The relay's state is the sample; the board's state is awaited too, so
    // that no sample meets the tail of the one before.
    bool SampleCommand(bool on, Clock::time_point deadline) {
        const std::string relay = Topic("relay/" + std::to_string(kRelay));
        const std::string state = on ? "ON" : "OFF";
        const std::int64_t sent_ns = SteadyNowNs();
        try {
            probe_->Publish(relay + "/set", state);
            const MqttProbe::Message reply = probe_->WaitFor(relay + "/state", state, deadline);
            mqtt_.Answered(static_cast<double>(reply.received_ns - sent_ns) / 1e6 -
                           board::RelayController::kStrobeTimeMs);
            const std::string byte = on ? std::to_string(1 << (kRelay - 1)) : "0";
            probe_->WaitFor(Topic("state"), "{\"byte\":" + byte + ",", deadline);
            return true;
        } catch (const ReadTimedOut&) {
            mqtt_.Unanswered(MsSince(sent_ns) - board::RelayController::kStrobeTimeMs);
            return false;
        }
    }

    ScratchFolder broker_folder_;
    LoopbackBroker broker_;
    int http_port_;
    BenchedService service_;
    std::unique_ptr<MqttProbe> probe_;
    std::unique_ptr<LineSocket> status_client_;
    WaitedSamples status_;
    WaitedSamples mqtt_;
};

}  // namespace

SideBySide<LoginGuessFigures> MeasureLoginGuesses(const std::string& tarnwick,
                                                  const std::string& baseline,
                                                  int guesses_per_second, int rounds,
                                                  std::chrono::seconds cap) {
    // One after the other: the guesses cost CPU time, and two services'
    // would share the machine's two CPUs.
    LoginGuessFigures ours = GuessRig(tarnwick).Run(guesses_per_second, rounds, cap);
    LoginGuessFigures theirs = GuessRig(baseline).Run(guesses_per_second, rounds, cap);
    return {ours, theirs};
}

}  // namespace bench
