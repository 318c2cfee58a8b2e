#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "relayops/relay_status.h"
#include "tarnwickd/history_entry.h"

namespace tarnwickd {

// The last entries of the history, in memory, for the doors to serve: every
// command that changed a relay, set or ended a lock, or was refused,
// forbidden or dropped, and the service's timed work that latched. Bounded:
// the oldest goes when a new one comes.
class History : public RecordListener {
public:
    static constexpr std::size_t kKept = 1000;

    explicit History(std::size_t kept = kKept) : kept_(kept) {}

    // Whether `entry` belongs in the history.
    static bool Keeps(const HistoryEntry& entry);

    void Recorded(const HistoryEntry& entry) override;

    // Puts back what an earlier run kept, oldest first, before this run's.
    void Restore(std::vector<HistoryEntry> entries);

    // The newest `limit` entries, oldest first, of those that name a relay
    // of `relays` (a mask; 0xFF for all, and then also those that name none).
    std::vector<HistoryEntry> Newest(std::uint8_t relays, std::size_t limit) const;

    // The newest entry that changed relay `relay`, or null; kept also once
    // the entry itself has gone from the bounded list.
    const HistoryEntry* LastSwitched(int relay) const;

    std::size_t Size() const { return entries_.size(); }

private:
    void Add(HistoryEntry entry);

    std::size_t kept_;
    std::deque<HistoryEntry> entries_;
    // Asked for by every status answer: kept ready rather than searched.
    std::array<std::optional<HistoryEntry>, relayops::kRelayCount> last_switched_;
};

}  // namespace tarnwickd
