/*
 * Runs a Python script that times labgrid's on() against three URLs, the service's and two stubs',
 * and turns its printed samples into medians. The script's output is the only way the samples come
 * back, each line giving the place of its URL, 0 to 2 in the order passed, and a time. Figures are
 * returned only when the script exits with 0 and each URL has exactly `calls` samples.
 */
#include "bench/labgrid_bench.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bench/benched_service.h"
#include "bench/child_process.h"
#include "bench/loopback_port.h"
#include "bench/statistics.h"
#include "bench/stub_http_server.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::seconds kRunTimeout{120};
constexpr std::chrono::milliseconds kStrobe{board::RelayController::kStrobeTimeMs};
constexpr int kRelay = 1;
// Debian's, whatever python3 comes first on PATH: its labgrid is the package's.
const char* const kPython = "/usr/bin/python3";

std::string RelayUrl(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/relay/{index}/value";
}

}  // namespace

LabgridFigures MeasureLabgridOn(const std::string& tarnwick, const std::string& script, int calls) {
    const int port = FreeLoopbackPort();
    // The port is picked before the service starts because the service's arguments and the
    // script's first URL must both name it.
    BenchedService service(
        tarnwick, {"--http-listen", "127.0.0.1:" + std::to_string(port), "--start-state", "off"});
    service.Process().AwaitLine("serving HTTP", kStartTimeout);
    const StubHttpServer stub(std::chrono::nanoseconds::zero());
    const StubHttpServer waiting_stub(kStrobe);
    // requests would take a proxy from the environment, even for loopback.
    ChildProcess run({kPython, script, std::to_string(kRelay), std::to_string(calls),
                      RelayUrl(port), RelayUrl(stub.Port()), RelayUrl(waiting_stub.Port())},
                     {"NO_PROXY=127.0.0.1", "no_proxy=127.0.0.1"},
                     ChildProcess::Stderr::kWithOutput);
    std::string output;
    const bool ended = run.ReadUntilEnd(output, std::chrono::steady_clock::now() + kRunTimeout);
    rusage ignored{};
    // Wait is called only once the output has ended, so an overrunning script is not waited for
    // here; `ended` is tested first below, so the -1 is never decoded.
    const int status = ended ? run.Wait(ignored) : -1;
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("labgrid's on() did not run through:\n" + output);
    }
    // The service, the stub, the waiting stub; Python's warnings share the
    // pipe, so only the samples' lines count.
    std::array<std::vector<double>, 3> ms;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::size_t place = 0;
        double took = 0;
        // "2 61.5" adds 61.5 to ms[2]; a line that starts with a word fails to parse, and a place
        // above 2 is dropped.
        if (words >> place >> took && place < ms.size()) {
            ms[place].push_back(took);
        }
    }
    for (const std::vector<double>& samples : ms) {
        if (static_cast<int>(samples.size()) != calls) {
            throw std::runtime_error("labgrid's on() printed other than " + std::to_string(calls) +
                                     " calls to each URL:\n" + output);
        }
    }
    service.Process().StopCleanly(kStartTimeout);
    const double strobe_ms = static_cast<double>(kStrobe.count());
    // The strobe comes off the two figures that include it, not off the stub that answers at once:
    // with a 50 ms strobe, a median of 53 ms becomes 3.
    return {calls, Median(ms[0]) - strobe_ms, Median(ms[1]), Median(ms[2]) - strobe_ms};
}

}  // namespace bench
