#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "relayops/board_profile.h"
#include "relayops/command_executor.h"
#include "tarnwickd/history_entry.h"
#include "tarnwickd/service_report.h"

namespace tarnwickd {

// What the service counts for Prometheus: each relay's switches (its
// contacts' wear), commands by door and outcome, refusals by what refused
// them, and how late pulses ended.
class ServiceMetrics : public RecordListener, public relayops::LatchListener {
public:
    // The upper bounds of the pulse overrun's histogram buckets.
    static constexpr std::array<double, 7> kOverrunBuckets{0.0001, 0.0005, 0.001, 0.002,
                                                           0.005,  0.01,   0.05};

    void Recorded(const HistoryEntry& entry) override;
    void Latched(const relayops::Latch& latch) override;
    void PulseEnded(std::chrono::nanoseconds overrun);

    // The board and the service as they are now, beside what was counted.
    struct Now {
        std::uint8_t byte = 0;
        const relayops::RelayNames* names = nullptr;
        ServiceHealth health;
        std::size_t waiting = 0;  // commands waiting for their latch
        std::chrono::system_clock::time_point started;
        std::string version;
    };
    std::string Text(const Now& now) const;

private:
    std::array<std::uint64_t, relayops::kRelayCount> switches_{};
    std::map<std::pair<std::string, std::string>, std::uint64_t> commands_;  // door, outcome
    std::map<std::string, std::uint64_t> refusals_;                          // by what refused
    std::array<std::uint64_t, kOverrunBuckets.size()> overrun_buckets_{};
    std::uint64_t overrun_count_ = 0;
    double overrun_sum_ = 0;
};

}  // namespace tarnwickd
