#include "bench/state_file_bench.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "bench/configured_service.h"
#include "bench/line_socket.h"
#include "bench/scratch_folder.h"
#include "bench/statistics.h"
#include "bench/steady_now.h"
#include "bench/text_file.h"
#include "board/relay_controller.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStepTimeout{10};
// The file the service keeps the loads' byte of port $378 in.
const char* const kRelaysFile = "relays-378";
const char* const kToggle = "{\"command\":\"toggle\",\"relays\":[2]}\n";

std::string ConfigFor(const ScratchFolder* state) {
    return state ? "state-directory = " + state->Path().string() + "\n" : "";
}

// One service, with a state folder or without, and its samples so far.
class StateRig {
public:
    StateRig(const std::string& service, std::unique_ptr<ScratchFolder> state)
        : state_(std::move(state)),
          service_(service, {ConfigFor(state_.get()), "", false}),
          client_(service_.SocketPath(), kStepTimeout) {}

    void Toggle() {
        const std::int64_t sent_ns = SteadyNowNs();
        client_.Send(kToggle);
        const LineSocket::Line answer = client_.Receive(kStepTimeout);
        if (answer.text.find("\"ok\":true") == std::string::npos) {
            throw std::runtime_error("the service answered: " + answer.text);
        }
        over_ms_.push_back(static_cast<double>(answer.received_ns - sent_ns) / 1e6 -
                           board::RelayController::kStrobeTimeMs);
    }

    // Stops the service; with a state folder, checks that the latches did
    // reach it, so that the figure is the one with the writes.
    const std::vector<double>& Finish() {
        service_.Process().StopCleanly(kStepTimeout);
        if (state_ && ReadFile(state_->Path() / kRelaysFile).empty()) {
            throw std::runtime_error(std::string("the service kept no ") + kRelaysFile + " in " +
                                     state_->Path().string() + ":\n" + service_.Process().Output());
        }
        return over_ms_;
    }

private:
    std::unique_ptr<ScratchFolder> state_;
    ConfiguredService service_;
    LineSocket client_;
    std::vector<double> over_ms_;
};

}  // namespace

StateFileFigures MeasureStateFile(const std::string& service, int commands) {
    StateRig kept(service, std::make_unique<ScratchFolder>());
    StateRig bare(service, nullptr);
    for (int command = 0; command < commands; ++command) {
        kept.Toggle();
        bare.Toggle();
    }
    const std::vector<double>& kept_ms = kept.Finish();
    const std::vector<double>& bare_ms = bare.Finish();
    return {commands, Median(kept_ms), Percentile(kept_ms, 99), Median(bare_ms),
            Percentile(bare_ms, 99)};
}

}  // namespace bench
