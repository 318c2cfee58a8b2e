/*
 * Times an interlocked switch from two sides in the same runs: the client's clock gives the time
 * from request to answer, and the board's trace, read after the service has stopped, gives the
 * distance between the two latches. The configured gap is taken off the trace's figures only; the
 * answer times are reported whole.
 */
#include "bench/interlock_bench.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "bench/configured_service.h"
#include "bench/line_socket.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"
#include "bench/text_file.h"
#include "bench/written_latches.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStepTimeout{10};
constexpr int kGapMs = 200;

std::string Profile() {
    return "interlock.motor = 3, 4\ninterlock-gap.motor = " + std::to_string(kGapMs) + "ms\n";
}

LineSocket::Line Answered(LineSocket& client, const std::string& request) {
    client.Send(request);
    LineSocket::Line answer = client.Receive(kStepTimeout);
    if (answer.text.find("\"ok\":true") == std::string::npos) {
        throw std::runtime_error("the service answered " + request + ": " + answer.text);
    }
    return answer;
}

}  // namespace

InterlockFigures MeasureInterlockedSwitch(const std::string& service, int runs) {
    ConfiguredService tarnwickd(service, {"", Profile(), true});
    LineSocket client(tarnwickd.SocketPath(), kStepTimeout);
    std::vector<double> answers_ms;
    for (int run = 0; run < runs; ++run) {
        // Relay 4 has to be on before the timed request, or turning on relay 3 would have no
        // partner to switch off. From the second run on, this request is itself a switch back from
        // 3 to 4, left untimed.
        Answered(client, "{\"command\":\"on\",\"relays\":[4]}\n");
        const std::int64_t sent_ns = SteadyNowNs();
        const LineSocket::Line answer = Answered(client, "{\"command\":\"on\",\"relays\":[3]}\n");
        answers_ms.push_back(static_cast<double>(answer.received_ns - sent_ns) / 1e6);
    }
    tarnwickd.Process().StopCleanly(kStepTimeout);
    const std::vector<double> gaps_ms =
        SwitchGapsMs(WrittenLatches(ReadFile(tarnwickd.TracePath()),
                                    board::RelayController::kDefaultPortAddress),
                     4, 3);
    // Only switches from 4 to 3 are asked for, so 20 runs must give 20 gaps. `runs` must be at
    // least 1, as max_element below is dereferenced.
    if (gaps_ms.size() != static_cast<std::size_t>(runs)) {
        throw std::runtime_error("the trace holds " + std::to_string(gaps_ms.size()) +
                                 " switches from relay 4 to relay 3, not " + std::to_string(runs));
    }
    std::vector<double> over_ms;
    for (const double gap_ms : gaps_ms) {
        // A gap of 203.5 ms counts as 3.5 ms over.
        over_ms.push_back(gap_ms - kGapMs);
    }
    return {runs,
            static_cast<double>(kGapMs),
            Median(over_ms),
            *std::max_element(over_ms.begin(), over_ms.end()),
            Median(answers_ms),
            *std::max_element(answers_ms.begin(), answers_ms.end())};
}

}  // namespace bench
