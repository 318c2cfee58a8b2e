#include "bench/http_bench.h"

#include <memory>
#include <regex>
#include <stdexcept>
#include <vector>

#include "bench/benched_service.h"
#include "bench/http_get.h"
#include "bench/line_socket.h"
#include "bench/loopback_port.h"
#include "bench/nginx_server.h"
#include "bench/scratch_folder.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"
#include "bench/tcp_client.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStepTimeout{10};
constexpr int kLatchesForCpu = 20;
// wrk runs on each server, in turns, so that a busy moment of the machine
// does not fall on one server's only run.
constexpr int kWrkRuns = 3;
const char* const kStatusPath = "/api/v1/status";
// The crowd of streams comes from several loopback addresses, each within
// what the service lets one client address hold, as browsers on as many
// machines would.
constexpr int kStreamsPerAddress = 10;

std::string StreamSource(int stream) {
    return "127.0.1." + std::to_string(1 + stream / kStreamsPerAddress);
}

double OverStrobeMs(std::int64_t from_ns, std::int64_t to_ns) {
    return static_cast<double>(to_ns - from_ns) / 1e6 - board::RelayController::kStrobeTimeMs;
}

std::string Request(const std::string& method_and_path, int port, const std::string& rest) {
    return method_and_path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + rest;
}

// The next event on `stream`, past the comments (": keep-alive") the
// service sends every 15 s to keep idle streams open, which would otherwise
// be read as the event awaited, and every sample after it would be short by
// one event. Chunk sizes come between the blocks, so a block is told by its
// data line.
TcpClient::Text NextEvent(TcpClient& stream) {
    for (;;) {
        TcpClient::Text block = stream.ReadThrough("\n\n", kStepTimeout);
        if (block.text.find("data:") != std::string::npos) {
            return block;
        }
    }
}

std::string Url(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// One build's service with HTTP on a loopback port of its own, its clients
// and the samples taken from it so far.
class HttpRig {
public:
    explicit HttpRig(const std::string& service)
        : port_(FreeLoopbackPort()),
          service_(service, {"--http-listen", "127.0.0.1:" + std::to_string(port_)}) {
        service_.Process().AwaitLine("serving HTTP", kStepTimeout);
        client_ = std::make_unique<TcpClient>(port_);
    }

    // One PUT /relay/1/value on the keep-alive connection, to its 204.
    void Put() {
        const int value = static_cast<int>(put_over_ms_.size() + 1) % 2;
        const std::int64_t sent_ns = SteadyNowNs();
        client_->Send(Request(
            "PUT /relay/1/value", port_,
            "Content-Type: text/plain\r\nContent-Length: 1\r\n\r\n" + std::to_string(value)));
        const TcpClient::Text answer = client_->ReadThrough("\r\n\r\n", kStepTimeout);
        if (answer.text.find(" 204 ") == std::string::npos) {
            throw std::runtime_error("PUT /relay/1/value answered:\n" + answer.text);
        }
        put_over_ms_.push_back(OverStrobeMs(sent_ns, answer.received_ns));
    }

    // One socket command, to its event on an open event stream.
    void Event() {
        if (!stream_) {
            stream_ = OpenStream();
            commander_ = std::make_unique<LineSocket>(service_.SocketPath(), kStepTimeout);
        }
        const std::int64_t sent_ns = SteadyNowNs();
        commander_->Send("{\"command\":\"toggle\",\"relays\":[2]}\n");
        const TcpClient::Text event = NextEvent(*stream_);
        event_over_ms_.push_back(OverStrobeMs(sent_ns, event.received_ns));
        commander_->Receive(kStepTimeout);
    }

    // The body of GET /api/v1/status, for the floor to serve the same bytes.
    std::string StatusBody() const {
        TcpClient client(port_);
        client.Send(Request(std::string("GET ") + kStatusPath, port_, "\r\n"));
        const std::string head = client.ReadThrough("\r\n\r\n", kStepTimeout).text;
        std::smatch length;
        if (head.find(" 200 ") == std::string::npos ||
            !std::regex_search(head, length,
                               std::regex(R"(content-length:\s*([0-9]+))", std::regex::icase))) {
            throw std::runtime_error(std::string("GET ") + kStatusPath + " answered:\n" + head);
        }
        return client.ReadCount(std::stoul(length[1]), kStepTimeout).text;
    }

    void RunWrkOnStatus() { status_runs_.push_back(RunWrk(Url(port_, kStatusPath))); }

    void OpenStreams(int streams) {
        for (int i = 0; i < streams; ++i) {
            open_.push_back(OpenStream(StreamSource(i)));
        }
        // A new client: the service closes one that has been silent for 10 s.
        latcher_ = std::make_unique<LineSocket>(service_.SocketPath(), kStepTimeout);
        cpu_before_latches_ms_ = service_.Process().CpuMs();
    }

    // One latch, read from every open stream. The service's CPU clock counts
    // only its own work, so the other build's turns in between do not show.
    void LatchToStreams() {
        latcher_->Send("{\"command\":\"toggle\",\"relays\":[3]}\n");
        latcher_->Receive(kStepTimeout);
        for (const std::unique_ptr<TcpClient>& each : open_) {
            NextEvent(*each);
        }
        ++latches_;
    }

    // GET /metrics on a keep-alive connection of its own (the first one
    // idled past the door's timeout meanwhile), `requests` times, while the
    // streams are open.
    void TimeMetrics(int requests) {
        TcpClient scraper(port_);
        for (int request = 0; request < requests; ++request) {
            const std::int64_t sent_ns = SteadyNowNs();
            HttpGet(scraper, port_, "/metrics", kStepTimeout);
            metrics_ms_.push_back(static_cast<double>(SteadyNowNs() - sent_ns) / 1e6);
        }
    }

    HttpFigures Finish() {
        const double cpu_ms = service_.Process().CpuMs() - cpu_before_latches_ms_;
        HttpFigures figures{static_cast<int>(put_over_ms_.size()),
                            Median(put_over_ms_),
                            Median(event_over_ms_),
                            MedianOf(status_runs_),
                            static_cast<int>(open_.size()),
                            service_.Process().PeakRssMib(),
                            cpu_ms / latches_,
                            metrics_ms_.empty() ? 0 : Median(metrics_ms_)};
        open_.clear();
        service_.Process().StopCleanly(kStepTimeout);
        return figures;
    }

private:
    // An event stream whose first event, the state at once, has been read.
    std::unique_ptr<TcpClient> OpenStream(const std::string& source = {}) {
        auto stream = std::make_unique<TcpClient>(port_, source);
        stream->Send(Request("GET /api/v1/events", port_, "Accept: text/event-stream\r\n\r\n"));
        NextEvent(*stream);
        return stream;
    }

    int port_;
    BenchedService service_;
    std::unique_ptr<TcpClient> client_;
    std::unique_ptr<TcpClient> stream_;
    std::unique_ptr<LineSocket> commander_;
    std::unique_ptr<LineSocket> latcher_;
    std::vector<std::unique_ptr<TcpClient>> open_;
    std::vector<double> put_over_ms_;
    std::vector<double> event_over_ms_;
    std::vector<double> metrics_ms_;
    std::vector<WrkResult> status_runs_;
    double cpu_before_latches_ms_ = 0;
    int latches_ = 0;
};

}  // namespace

HttpComparison MeasureHttp(const std::string& tarnwick, const std::string& baseline,
                           const std::string& nginx, int requests, int streams) {
    HttpRig ours(tarnwick);
    HttpRig theirs(baseline);
    for (int request = 0; request < requests; ++request) {
        ours.Put();
        theirs.Put();
    }
    for (int request = 0; request < requests; ++request) {
        ours.Event();
        theirs.Event();
    }
    std::vector<WrkResult> floor_runs;
    {
        const ScratchFolder folder;
        const NginxServer server(nginx, folder.Path(), kStatusPath, ours.StatusBody());
        for (int run = 0; run < kWrkRuns; ++run) {
            ours.RunWrkOnStatus();
            theirs.RunWrkOnStatus();
            floor_runs.push_back(RunWrk(Url(server.Port(), kStatusPath)));
        }
    }
    ours.OpenStreams(streams);
    theirs.OpenStreams(streams);
    for (int latch = 0; latch < kLatchesForCpu; ++latch) {
        ours.LatchToStreams();
        theirs.LatchToStreams();
    }
    ours.TimeMetrics(requests);
    return {{ours.Finish(), theirs.Finish()}, MedianOf(floor_runs), kWrkRuns};
}

}  // namespace bench
