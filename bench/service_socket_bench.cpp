#include "bench/service_socket_bench.h"

#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/child_process.h"
#include "bench/line_socket.h"
#include "bench/measured_process.h"
#include "bench/scratch_folder.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStepTimeout{10};
const char* const kSocketName = "378.sock";

double OverStrobeMs(std::int64_t from_ns, std::int64_t to_ns) {
    return static_cast<double>(to_ns - from_ns) / 1e6 - board::RelayController::kStrobeTimeMs;
}

double CtlThroughServiceOverMs(const std::string& ctl,
                               const std::vector<std::string>& environment) {
    const std::int64_t started_ns = SteadyNowNs();
    ChildProcess child({ctl, "on", "1"}, environment, ChildProcess::Stderr::kWithOutput);
    std::string output;
    if (!child.ReadUntilEnd(output, std::chrono::steady_clock::now() + kStepTimeout)) {
        throw std::runtime_error("tarnwick-ctl did not exit within 10 s:\n" + output);
    }
    rusage ignored{};
    const int status = child.Wait(ignored);
    const std::int64_t ended_ns = SteadyNowNs();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("tarnwick-ctl through the service failed (wait status " +
                                 std::to_string(status) + "):\n" + output);
    }
    return OverStrobeMs(started_ns, ended_ns);
}

void ExpectAnswer(const LineSocket::Line& line) {
    if (line.text.find("\"ok\":true") == std::string::npos) {
        throw std::runtime_error("the service answered: " + line.text);
    }
}

}  // namespace

ServiceSocketFigures MeasureServiceSocket(const std::string& service, const std::string& ctl,
                                          int runs, int commands, int watchers) {
    const ScratchFolder folder;
    const std::string sockets = (folder.Path() / "run").string();
    const std::vector<std::string> environment = {
        "LPTIO_DRIVER=sim", "LPTIO_SIM_FILE=" + (folder.Path() / "board").string(),
        "TARNWICK_SOCKET_DIR=" + sockets};
    // An empty config file, so that nothing in /etc/tarnwick changes the run.
    const std::filesystem::path config = folder.Path() / "tarnwickd.conf";
    std::ofstream{config};
    MeasuredProcess process({service, "--config", config.string()}, environment);
    const std::string socket = sockets + "/" + kSocketName;
    LineSocket watcher(socket, kStepTimeout);
    watcher.Send("{\"command\":\"watch\"}\n");
    ExpectAnswer(watcher.Receive(kStepTimeout));

    std::vector<double> ctl_over_ms;
    for (int run = 0; run < runs; ++run) {
        ctl_over_ms.push_back(CtlThroughServiceOverMs(ctl, environment));
        watcher.Receive(kStepTimeout);  // ctl's latch, so that none is left over
    }

    LineSocket commander(socket, kStepTimeout);
    std::vector<double> watch_over_ms;
    for (int command = 0; command < commands; ++command) {
        const std::int64_t sent_ns = SteadyNowNs();
        commander.Send("{\"command\":\"toggle\",\"relays\":[2]}\n");
        const LineSocket::Line seen = watcher.Receive(kStepTimeout);
        watch_over_ms.push_back(OverStrobeMs(sent_ns, seen.received_ns));
        ExpectAnswer(commander.Receive(kStepTimeout));
    }

    std::vector<std::unique_ptr<LineSocket>> crowd;
    for (int i = 0; i < watchers; ++i) {
        crowd.push_back(std::make_unique<LineSocket>(socket, kStepTimeout));
        crowd.back()->Send("{\"command\":\"watch\"}\n");
        ExpectAnswer(crowd.back()->Receive(kStepTimeout));
    }
    commander.Send("{\"command\":\"toggle\",\"relays\":[3]}\n");
    for (const std::unique_ptr<LineSocket>& client : crowd) {
        client->Receive(kStepTimeout);
    }
    const double peak_rss_mib = process.PeakRssMib();
    process.StopCleanly(kStepTimeout);
    return {runs,
            Median(ctl_over_ms),
            commands,
            Median(watch_over_ms),
            Percentile(watch_over_ms, 99),
            watchers,
            peak_rss_mib};
}

}  // namespace bench
