#include "bench/interlock_bench.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "bench/configured_service.h"
#include "bench/line_socket.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"
#include "bench/text_file.h"
#include "board/port_access.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStepTimeout{10};
constexpr int kGapMs = 200;
constexpr unsigned kStrobeBit = 0x01;
constexpr std::uint8_t kRelay3 = 0x04;
constexpr std::uint8_t kRelay4 = 0x08;
const char* const kProfile =
    "interlock.motor = 3, 4\n"
    "interlock-gap.motor = 200ms\n";

// One latch on the trace, with the time of the data write it latched, which
// is where the executor starts a gap from.
struct WrittenLatch {
    std::int64_t data_written_us = 0;
    std::uint8_t byte = 0;
};

std::vector<WrittenLatch> WrittenLatches(const std::string& trace, std::uint32_t base) {
    std::vector<WrittenLatch> latches;
    WrittenLatch data;
    bool strobe_high = true;  // at rest, as in TracedLatches
    for (std::size_t start = 0; start < trace.size();) {
        const std::size_t end = trace.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        const std::string line = trace.substr(start, end - start);
        start = end + 1;
        std::int64_t at_us = 0;
        char kind = 0;
        unsigned address = 0;
        unsigned value = 0;
        if (std::sscanf(line.c_str(), "%" SCNd64 " %c %x %x", &at_us, &kind, &address, &value) !=
                4 ||
            kind != 'W') {
            continue;
        }
        if (address == base + board::kDataRegisterOffset) {
            data = {at_us, static_cast<std::uint8_t>(value)};
        } else if (address == base + board::kControlRegisterOffset) {
            const bool high = (value & kStrobeBit) != 0;
            if (high && !strobe_high) {
                latches.push_back(data);
            }
            strobe_high = high;
        }
    }
    return latches;
}

// The gap of each switch from 4 to 3: the latch that took 4 off with 3 still
// off, to the next, which switched 3 on.
std::vector<double> SwitchGapsMs(const std::vector<WrittenLatch>& latches) {
    std::vector<double> gaps_ms;
    for (std::size_t i = 1; i + 1 < latches.size(); ++i) {
        const std::uint8_t before = latches[i - 1].byte;
        const std::uint8_t off = latches[i].byte;
        const std::uint8_t on = latches[i + 1].byte;
        if ((before & kRelay4) != 0 && (off & (kRelay3 | kRelay4)) == 0 &&
            (on & (kRelay3 | kRelay4)) == kRelay3) {
            gaps_ms.push_back(
                static_cast<double>(latches[i + 1].data_written_us - latches[i].data_written_us) /
                1e3);
        }
    }
    return gaps_ms;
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
    ConfiguredService tarnwickd(service, {"", kProfile, true});
    LineSocket client(tarnwickd.SocketPath(), kStepTimeout);
    std::vector<double> answers_ms;
    for (int run = 0; run < runs; ++run) {
        Answered(client, "{\"command\":\"on\",\"relays\":[4]}\n");
        const std::int64_t sent_ns = SteadyNowNs();
        const LineSocket::Line answer = Answered(client, "{\"command\":\"on\",\"relays\":[3]}\n");
        answers_ms.push_back(static_cast<double>(answer.received_ns - sent_ns) / 1e6);
    }
    tarnwickd.Process().StopCleanly(kStepTimeout);
    const std::vector<double> gaps_ms = SwitchGapsMs(WrittenLatches(
        ReadFile(tarnwickd.TracePath()), board::RelayController::kDefaultPortAddress));
    if (gaps_ms.size() != static_cast<std::size_t>(runs)) {
        throw std::runtime_error("the trace holds " + std::to_string(gaps_ms.size()) +
                                 " switches from relay 4 to relay 3, not " + std::to_string(runs));
    }
    std::vector<double> over_ms;
    for (const double gap_ms : gaps_ms) {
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
