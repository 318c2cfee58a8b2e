/*
 * Measures the services of two builds through their sockets: ctl with and without a service, the
 * delay until a watching client sees a toggle, and the peak memory with a crowd of watchers.
 * MeasureServiceSocket keeps one SocketRig per build, alternates between them and then calls
 * Finish on each. Finish needs an earlier Toggle, which opens the connection it sends on. The
 * watcher's line for each latch must be read before the next step, or a later sample would end at
 * an old line.
 */
#include "bench/service_socket_bench.h"

#include <sys/wait.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/benched_service.h"
#include "bench/child_process.h"
#include "bench/line_socket.h"
#include "bench/scratch_folder.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStepTimeout{10};

// Takes the fixed strobe time off an interval, so 130 ms counts as 130 less kStrobeTimeMs. What is
// left is the part in which two builds can differ.
double OverStrobeMs(std::int64_t from_ns, std::int64_t to_ns) {
    return static_cast<double>(to_ns - from_ns) / 1e6 - board::RelayController::kStrobeTimeMs;
}

// Spans from before the spawn to after the reaping, so ctl's own start and exit count. The output
// is drained before the wait, and an unsuccessful exit throws, so a failed run never becomes a
// sample.
double CtlOverMs(const std::string& ctl, const std::vector<std::string>& environment) {
    const std::int64_t started_ns = SteadyNowNs();
    ChildProcess child({ctl, "on", "1"}, environment, ChildProcess::Stderr::kWithOutput);
    std::string output;
    if (!child.ReadUntilEnd(output, std::chrono::steady_clock::now() + kStepTimeout)) {
        throw std::runtime_error(ctl + " did not exit within 10 s:\n" + output);
    }
    rusage ignored{};
    const int status = child.Wait(ignored);
    const std::int64_t ended_ns = SteadyNowNs();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(ctl + " on 1 failed (wait status " + std::to_string(status) +
                                 "):\n" + output);
    }
    return OverStrobeMs(started_ns, ended_ns);
}

void ExpectAnswer(const LineSocket::Line& line) {
    // A plain text search, which relies on the service writing no space after the colon.
    if (line.text.find("\"ok\":true") == std::string::npos) {
        throw std::runtime_error("the service answered: " + line.text);
    }
}

// One build's service with the client that watches it and the samples
// taken from it so far.
class SocketRig {
public:
    explicit SocketRig(const ServicePrograms& programs)
        : programs_(programs),
          service_(programs.service, {}),
          claiming_environment_{"LPTIO_DRIVER=sim",
                                "LPTIO_SIM_FILE=" + (alone_.Path() / "board").string(),
                                // No service here: ctl claims the board itself.
                                "TARNWICK_SOCKET_DIR=" + (alone_.Path() / "run").string()},
          watcher_(service_.SocketPath(), kStepTimeout) {
        // The answer to the watch is read here, so that the next line the watcher receives is
        // about a latch.
        watcher_.Send("{\"command\":\"watch\"}\n");
        ExpectAnswer(watcher_.Receive(kStepTimeout));
    }

    void RunCtlClaiming() {
        // This latch happens on a simulated board of its own, so the watcher has no line to read
        // afterwards.
        claiming_over_ms_.push_back(CtlOverMs(programs_.ctl, claiming_environment_));
    }

    void RunCtlThroughService() {
        ctl_over_ms_.push_back(CtlOverMs(programs_.ctl, service_.Environment()));
        watcher_.Receive(kStepTimeout);  // ctl's latch, so that none is left over
    }

    void Toggle() {
        // Opened by the first call and then kept. The clock starts below, so connecting is in no
        // sample.
        if (!commander_) {
            commander_ = std::make_unique<LineSocket>(service_.SocketPath(), kStepTimeout);
        }
        const std::int64_t sent_ns = SteadyNowNs();
        commander_->Send("{\"command\":\"toggle\",\"relays\":[2]}\n");
        // The sample ends when the watcher's line arrives, not when the commander is answered. The
        // answer is still read afterwards, so that the next Toggle finds its own.
        const LineSocket::Line seen = watcher_.Receive(kStepTimeout);
        watch_over_ms_.push_back(OverStrobeMs(sent_ns, seen.received_ns));
        ExpectAnswer(commander_->Receive(kStepTimeout));
    }

    // Opens `watchers` more watch clients, sends them one latch and reads
    // the peak RSS; then stops the service.
    ServiceSocketFigures Finish(int watchers) {
        // These come on top of the rig's own watcher: with `watchers` at 50, 51 clients are
        // watching.
        std::vector<std::unique_ptr<LineSocket>> crowd;
        for (int i = 0; i < watchers; ++i) {
            crowd.push_back(std::make_unique<LineSocket>(service_.SocketPath(), kStepTimeout));
            crowd.back()->Send("{\"command\":\"watch\"}\n");
            ExpectAnswer(crowd.back()->Receive(kStepTimeout));
        }
        // By now each client has had its watch confirmed, so the toggle reaches the whole crowd.
        // Reading a line from each makes sure that the service has served them all before its
        // memory is read.
        commander_->Send("{\"command\":\"toggle\",\"relays\":[3]}\n");
        for (const std::unique_ptr<LineSocket>& client : crowd) {
            client->Receive(kStepTimeout);
        }
        // Read before the stop, while the process still exists.
        const double peak_rss_mib = service_.Process().PeakRssMib();
        service_.Process().StopCleanly(kStepTimeout);
        // The values are matched by position, so their order must follow that of the fields in
        // ServiceSocketFigures.
        return {static_cast<int>(ctl_over_ms_.size()),
                Median(ctl_over_ms_),
                Median(claiming_over_ms_),
                static_cast<int>(watch_over_ms_.size()),
                Median(watch_over_ms_),
                Percentile(watch_over_ms_, 99),
                watchers,
                peak_rss_mib};
    }

private:
    ServicePrograms programs_;
    // Must stay before claiming_environment_, which is built from its path, just as service_ must
    // come before watcher_, which connects to its socket.
    ScratchFolder alone_;
    BenchedService service_;
    std::vector<std::string> claiming_environment_;
    LineSocket watcher_;
    std::unique_ptr<LineSocket> commander_;
    std::vector<double> claiming_over_ms_;
    std::vector<double> ctl_over_ms_;
    std::vector<double> watch_over_ms_;
};

}  // namespace

SideBySide<ServiceSocketFigures> MeasureServiceSocket(const ServicePrograms& tarnwick,
                                                      const ServicePrograms& baseline, int runs,
                                                      int commands, int watchers) {
    SocketRig ours(tarnwick);
    SocketRig theirs(baseline);
    // Alternating run by run spreads a slow spell of the machine over both builds. Both services
    // stay up the whole time.
    for (int run = 0; run < runs; ++run) {
        for (SocketRig* rig : {&ours, &theirs}) {
            rig->RunCtlClaiming();
            rig->RunCtlThroughService();
        }
    }
    for (int command = 0; command < commands; ++command) {
        ours.Toggle();
        theirs.Toggle();
    }
    // Braced values are evaluated from left to right, so the first service has been stopped before
    // the second one gets its crowd.
    return {ours.Finish(watchers), theirs.Finish(watchers)};
}

}  // namespace bench
