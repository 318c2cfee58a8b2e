/*
 * Holds a bounded list of entries and, beside it, the latest latch that changed each relay. New
 * entries pass the filter in Keeps, restored ones do not, and both go through Add, which updates
 * the two stores together.
 */
#include "tarnwickd/history.h"

#include <algorithm>

#include "relayops/relay_status.h"

namespace tarnwickd {

bool History::Keeps(const HistoryEntry& entry) {
    switch (entry.outcome) {
        case Outcome::kLatched:
            return entry.before != entry.after;
        case Outcome::kUnchanged:
            return false;
        case Outcome::kLocksSet:
        case Outcome::kRefused:
        case Outcome::kForbidden:
        case Outcome::kDropped:
            return true;
    }
    return false;
}

void History::Recorded(const HistoryEntry& entry) {
    if (Keeps(entry)) {
        Add(entry);
    }
}

void History::Restore(std::vector<HistoryEntry> entries) {
    // This run's entries are set aside and added last, so that they win in last_switched_ and the
    // trimming drops older ones first.
    std::deque<HistoryEntry> now = std::move(entries_);
    entries_.clear();
    for (HistoryEntry& entry : entries) {
        Add(std::move(entry));
    }
    for (HistoryEntry& entry : now) {
        Add(std::move(entry));
    }
}

void History::Add(HistoryEntry entry) {
    if (entry.outcome == Outcome::kLatched) {
        // XOR leaves the bits that differ: 0x05 to 0x06 gives 0x03.
        const auto changed = static_cast<std::uint8_t>(entry.before ^ entry.after);
        for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
            if ((changed & relayops::RelayMask(relay)) != 0) {
                last_switched_[static_cast<std::size_t>(relay - 1)] = entry;
            }
        }
    }
    entries_.push_back(std::move(entry));
    while (entries_.size() > kept_) {
        entries_.pop_front();
    }
}

std::vector<HistoryEntry> History::Newest(std::uint8_t relays, std::size_t limit) const {
    std::vector<HistoryEntry> newest;
    for (auto entry = entries_.rbegin(); entry != entries_.rend() && newest.size() < limit;
         ++entry) {
        // 0xFF is tested first, as an entry with an empty mask would fail the AND.
        if (relays == 0xFF || (entry->relays & relays) != 0) {
            newest.push_back(*entry);
        }
    }
    std::reverse(newest.begin(), newest.end());
    return newest;
}

const HistoryEntry* History::LastSwitched(int relay) const {
    if (relay < 1 || relay > relayops::kRelayCount) {
        return nullptr;
    }
    const std::optional<HistoryEntry>& last = last_switched_[static_cast<std::size_t>(relay - 1)];
    // Points into last_switched_, so a later Add can change what the caller sees.
    return last ? &*last : nullptr;
}

}  // namespace tarnwickd
