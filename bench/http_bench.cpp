#include "bench/http_bench.h"

#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <vector>

#include "bench/child_process.h"
#include "bench/line_socket.h"
#include "bench/loopback_port.h"
#include "bench/measured_process.h"
#include "bench/scratch_folder.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"
#include "bench/tcp_client.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStepTimeout{10};
constexpr int kLatchesForCpu = 20;
const char* const kWrkSeconds = "5";

double OverStrobeMs(std::int64_t from_ns, std::int64_t to_ns) {
    return static_cast<double>(to_ns - from_ns) / 1e6 - board::RelayController::kStrobeTimeMs;
}

std::string Put(int port, int value) {
    return "PUT /relay/1/value HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\n" + std::to_string(value);
}

std::string EventStreamRequest(int port) {
    return "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAccept: text/event-stream\r\n\r\n";
}

struct WrkResult {
    double per_second = 0;
    double p99_ms = 0;
};

double Milliseconds(const std::string& number, const std::string& unit) {
    const double value = std::stod(number);
    return unit == "us" ? value / 1e3 : unit == "s" ? value * 1e3 : value;
}

// wrk's "Requests/sec:" and the 99% line of --latency.
WrkResult RunWrk(const std::string& url) {
    ChildProcess wrk({"wrk", "-t2", "-c10", "-d", kWrkSeconds, "--latency", url}, {},
                     ChildProcess::Stderr::kWithOutput);
    std::string output;
    if (!wrk.ReadUntilEnd(output, std::chrono::steady_clock::now() + 3 * kStepTimeout)) {
        throw std::runtime_error("wrk did not end:\n" + output);
    }
    rusage ignored{};
    wrk.Wait(ignored);
    std::smatch rate;
    std::smatch p99;
    if (!std::regex_search(output, rate, std::regex(R"(Requests/sec:\s+([0-9.]+))")) ||
        !std::regex_search(output, p99, std::regex(R"(99%\s+([0-9.]+)(us|ms|s)\b)"))) {
        throw std::runtime_error("cannot read wrk's figures:\n" + output);
    }
    if (output.find("Non-2xx") != std::string::npos) {
        throw std::runtime_error("wrk got errors:\n" + output);
    }
    return {std::stod(rate[1]), Milliseconds(p99[1], p99[2])};
}

}  // namespace

HttpFigures MeasureHttp(const std::string& service, int requests, int streams) {
    const ScratchFolder folder;
    const std::string sockets = (folder.Path() / "run").string();
    const std::filesystem::path config = folder.Path() / "tarnwickd.conf";
    std::ofstream{config};
    const int port = FreeLoopbackPort();
    MeasuredProcess process(
        {service, "--config", config.string(), "--http-listen",
         "127.0.0.1:" + std::to_string(port)},
        {"LPTIO_DRIVER=sim", "LPTIO_SIM_FILE=" + (folder.Path() / "board").string(),
         "TARNWICK_SOCKET_DIR=" + sockets});
    process.AwaitLine("serving HTTP", kStepTimeout);
    HttpFigures figures;
    figures.requests = requests;

    TcpClient client(port);
    std::vector<double> put_over_ms;
    for (int request = 0; request < requests; ++request) {
        const std::int64_t sent_ns = SteadyNowNs();
        client.Send(Put(port, (request + 1) % 2));
        const TcpClient::Text answer = client.ReadThrough("\r\n\r\n", kStepTimeout);
        if (answer.text.find(" 204 ") == std::string::npos) {
            throw std::runtime_error("PUT /relay/1/value answered:\n" + answer.text);
        }
        put_over_ms.push_back(OverStrobeMs(sent_ns, answer.received_ns));
    }
    figures.put_median_over_ms = Median(put_over_ms);

    TcpClient stream(port);
    stream.Send(EventStreamRequest(port));
    stream.ReadThrough("\n\n", kStepTimeout);  // the state at once
    LineSocket commander(sockets + "/378.sock", kStepTimeout);
    std::vector<double> event_over_ms;
    for (int request = 0; request < requests; ++request) {
        const std::int64_t sent_ns = SteadyNowNs();
        commander.Send("{\"command\":\"toggle\",\"relays\":[2]}\n");
        const TcpClient::Text event = stream.ReadThrough("\n\n", kStepTimeout);
        event_over_ms.push_back(OverStrobeMs(sent_ns, event.received_ns));
        commander.Receive(kStepTimeout);
    }
    figures.event_median_over_ms = Median(event_over_ms);

    const WrkResult status = RunWrk("http://127.0.0.1:" + std::to_string(port) + "/api/v1/status");
    figures.status_per_second = status.per_second;
    figures.status_p99_ms = status.p99_ms;
    {
        const std::filesystem::path site = folder.Path() / "site";
        std::filesystem::create_directory(site);
        std::ofstream(site / "status")
            << R"({"port":"$378","address":888,"byte":0,"relays":[false,false,false,false,false,false,false,false],"names":[null,null,null,null,null,null,null,null]})";
        const int floor_port = FreeLoopbackPort();
        ChildProcess httpd({"busybox", "httpd", "-f", "-p",
                            "127.0.0.1:" + std::to_string(floor_port), "-h", site.string()},
                           {}, ChildProcess::Stderr::kWithOutput);
        // busybox httpd says nothing when it listens: it is tried until it answers.
        const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
        for (;;) {
            try {
                TcpClient probe(floor_port);
                break;
            } catch (const std::runtime_error&) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    throw;
                }
            }
        }
        const WrkResult floor =
            RunWrk("http://127.0.0.1:" + std::to_string(floor_port) + "/status");
        figures.floor_per_second = floor.per_second;
        figures.floor_p99_ms = floor.p99_ms;
    }

    figures.streams = streams;
    std::vector<std::unique_ptr<TcpClient>> open;
    for (int i = 0; i < streams; ++i) {
        open.push_back(std::make_unique<TcpClient>(port));
        open.back()->Send(EventStreamRequest(port));
        open.back()->ReadThrough("\n\n", kStepTimeout);
    }
    // A new client: the service closes one that has been silent for 10 s.
    LineSocket latcher(sockets + "/378.sock", kStepTimeout);
    const double cpu_before_ms = process.CpuMs();
    for (int latch = 0; latch < kLatchesForCpu; ++latch) {
        latcher.Send("{\"command\":\"toggle\",\"relays\":[3]}\n");
        latcher.Receive(kStepTimeout);
        for (const std::unique_ptr<TcpClient>& each : open) {
            each->ReadThrough("\n\n", kStepTimeout);
        }
    }
    figures.cpu_per_latch_ms = (process.CpuMs() - cpu_before_ms) / kLatchesForCpu;
    figures.streams_rss_mib = process.PeakRssMib();
    open.clear();
    process.StopCleanly(kStepTimeout);
    return figures;
}

}  // namespace bench
