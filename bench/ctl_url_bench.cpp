/*
 * Measures one command sent over HTTP by ctl and by curl to the same running service, and writes
 * the two medians as table rows. The service is started once and must be serving before the first
 * timed run; the two clients then alternate, so drift in the machine or the service touches both.
 * In the rows curl stands as the floor for ctl.
 */
#include "bench/ctl_url_bench.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "bench/benched_service.h"
#include "bench/loopback_port.h"
#include "bench/statistics.h"
#include "bench/timed_run.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStartTimeout{10};
// ctl's share beside curl's, which does the same request and no more.
constexpr double kCtlOverCurlGoal = 1.2;

}  // namespace

CtlUrlFigures MeasureCtlOverHttp(const std::string& service, const std::string& ctl, int runs) {
    // Chosen before the service starts, because the listen option and the clients' URL must both
    // name it.
    const int port = FreeLoopbackPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    BenchedService benched(service, {"--http-listen", "127.0.0.1:" + std::to_string(port)});
    // Without this wait the first client could be refused, or its time could include the service's
    // start-up.
    benched.Process().AwaitLine("serving HTTP", kStartTimeout);
    const std::vector<std::string> ours = {ctl, "--url", url, "on", "1"};
    // curl takes a proxy from the environment, even for loopback.
    const std::vector<std::string> no_proxy = {"NO_PROXY=127.0.0.1", "no_proxy=127.0.0.1"};
    // -f makes curl exit with an error on an HTTP failure, so a refused command does not pass for
    // a fast one; -sS hides the progress meter but keeps error messages.
    const std::vector<std::string> curl = {"/usr/bin/curl",
                                           "-sSf",
                                           "-o",
                                           "/dev/null",
                                           "-H",
                                           "Content-Type: application/json",
                                           "--data",
                                           R"({"command":"on","relays":[1]})",
                                           url + "/api/v1/commands"};
    std::vector<double> ctl_ms;
    std::vector<double> ctl_cpu_ms;
    std::vector<double> curl_ms;
    std::vector<double> curl_cpu_ms;
    for (int run = 0; run < runs; ++run) {
        const RunCost by_ctl = TimeOneRun(ours, no_proxy);
        ctl_ms.push_back(by_ctl.ms);
        ctl_cpu_ms.push_back(by_ctl.cpu_ms);
        const RunCost by_curl = TimeOneRun(curl, no_proxy);
        curl_ms.push_back(by_curl.ms);
        curl_cpu_ms.push_back(by_curl.cpu_ms);
    }
    benched.Process().StopCleanly(kStartTimeout);
    return {runs, Median(ctl_ms), Median(ctl_cpu_ms), Median(curl_ms), Median(curl_cpu_ms)};
}

void AddCtlUrlRows(ResultsTable& table, const CtlUrlFigures& figures) {
    const std::string runs = " (HTTP door on loopback, simulated board, median of " +
                             std::to_string(figures.runs) + "; floor: curl, the same POST)";
    // The floor column holds curl, spawned and reaped the same way.
    const double ratio = figures.ctl_median_ms / figures.curl_median_ms;
    table.Add({"tarnwick-ctl --url http://127.0.0.1:PORT on 1, start to exit" + runs,
               Fixed(figures.ctl_median_ms, 2, "ms"),
               {},
               Fixed(figures.curl_median_ms, 2, "ms"),
               Fixed(ratio, 2),
               "ratio <= " + Fixed(kCtlOverCurlGoal, 1),
               ratio <= kCtlOverCurlGoal});
    // The ratio is shown for information; the empty goal and verdict mean this row neither passes
    // nor fails.
    table.Add({"tarnwick-ctl --url http://127.0.0.1:PORT on 1, cpu time" + runs,
               Fixed(figures.ctl_median_cpu_ms, 2, "ms"),
               {},
               Fixed(figures.curl_median_cpu_ms, 2, "ms"),
               Fixed(figures.ctl_median_cpu_ms / figures.curl_median_cpu_ms, 2),
               {},
               std::nullopt});
}

}  // namespace bench
