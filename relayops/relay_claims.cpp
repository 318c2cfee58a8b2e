/*
 * Keeps three records per relay: the profile's lock, the run-time lock and the hold. Refusal
 * combines them into the answer whether a caller may change some relays, with locks going before
 * holds. The other methods only record or report: Lock and Hold do not ask Refusal, and an ended
 * lease stays in place until Release is called, so the caller has to do both.
 */
#include "relayops/relay_claims.h"

#include <map>
#include <utility>

#include "relayops/relay_resolver.h"

namespace relayops {
namespace {

// Relays count from 1 and the arrays from 0. Nothing checks the range, and relay 0 would wrap to a
// huge index, so callers must pass 1 to kRelayCount.
std::size_t Index(int relay) {
    return static_cast<std::size_t>(relay - 1);
}

// "relay 3 is" or "relays 2, 3 are".
std::string Subject(std::uint8_t relays) {
    // Taking away the lowest set bit leaves zero when there was only one: 4 & 3 is 0, but 6 & 5 is
    // 4. The masks passed here have at least one relay.
    const bool one = (relays & (relays - 1)) == 0;
    return (one ? "relay " : "relays ") + RelayList(relays) + (one ? " is" : " are");
}

}  // namespace

void RelayClaims::SetProfile(const BoardProfile& profile) {
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        // An absent lock is copied too, which clears what an earlier profile had set.
        profile_[Index(relay)] = profile.rules[Index(relay)].lock;
    }
}

std::string RelayClaims::Refusal(std::uint8_t relays, std::string_view caller) const {
    // Relays that share a reason, or a holder, are named together.
    std::map<std::string, std::uint8_t> locked;
    std::map<std::string, std::uint8_t> held;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if ((relays & RelayMask(relay)) == 0) {
            continue;
        }
        // A locked relay is listed under its lock only, even when it is also held. The lock
        // refuses the holder as well, while a hold does not refuse its own holder.
        if (const std::optional<std::string> reason = LockOf(relay)) {
            locked[*reason] |= RelayMask(relay);
        } else if (const RelayHold* hold = HoldOf(relay); hold && hold->holder != caller) {
            held[hold->holder] |= RelayMask(relay);
        }
    }
    std::string refusal;
    // With relays 2 and 3 locked for "wiring" and relay 5 held by "bench", the text is "relays 2,
    // 3 are locked: wiring; relay 5 is held by bench".
    for (const auto& [reason, mask] : locked) {
        refusal += (refusal.empty() ? "" : "; ") + Subject(mask) + " locked: " + reason;
    }
    for (const auto& [holder, mask] : held) {
        refusal += (refusal.empty() ? "" : "; ") + Subject(mask) + " held by " + holder;
    }
    return refusal;
}

std::optional<std::string> RelayClaims::LockOf(int relay) const {
    const std::optional<std::string>& set = profile_[Index(relay)];
    return set ? set : run_time_[Index(relay)];
}

void RelayClaims::Lock(std::uint8_t relays, const std::string& reason) {
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if ((relays & RelayMask(relay)) != 0) {
            // A new reason replaces the old one. On a relay that the profile locks too, it stays
            // hidden behind the profile's reason.
            run_time_[Index(relay)] = reason;
        }
    }
}

std::uint8_t RelayClaims::Unlock(std::uint8_t relays) {
    std::uint8_t staying = 0;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if ((relays & RelayMask(relay)) != 0) {
            run_time_[Index(relay)].reset();
            if (profile_[Index(relay)]) {
                staying = static_cast<std::uint8_t>(staying | RelayMask(relay));
            }
        }
    }
    return staying;
}

const RelayHold* RelayClaims::HoldOf(int relay) const {
    const std::optional<RelayHold>& hold = holds_[Index(relay)];
    // The pointer leads into holds_, so it must not be used after Hold or Release has changed this
    // relay.
    return hold ? &*hold : nullptr;
}

void RelayClaims::Hold(int relay, RelayHold hold) {
    // This replaces the whole hold, was_on included, so a renewal has to carry the earlier was_on
    // over.
    holds_[Index(relay)] = std::move(hold);
}

std::optional<RelayHold> RelayClaims::Release(int relay) {
    // The hold is handed back as it is removed, so the caller still has was_on to restore the
    // relay. Without a hold the result is empty.
    return std::exchange(holds_[Index(relay)], std::nullopt);
}

std::uint8_t RelayClaims::Held() const {
    std::uint8_t relays = 0;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if (HoldOf(relay)) {
            relays = static_cast<std::uint8_t>(relays | RelayMask(relay));
        }
    }
    return relays;
}

std::uint8_t RelayClaims::HeldBy(std::string_view holder) const {
    std::uint8_t relays = 0;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if (const RelayHold* hold = HoldOf(relay); hold && hold->holder == holder) {
            relays = static_cast<std::uint8_t>(relays | RelayMask(relay));
        }
    }
    return relays;
}

std::uint8_t RelayClaims::LeasesEnded(Clock::time_point now) const {
    std::uint8_t relays = 0;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        // A lease that ends exactly at `now` has ended. A hold without a lease is not reported.
        if (const RelayHold* hold = HoldOf(relay);
            hold && hold->lease_ends && *hold->lease_ends <= now) {
            relays = static_cast<std::uint8_t>(relays | RelayMask(relay));
        }
    }
    return relays;
}

std::optional<RelayClaims::Clock::time_point> RelayClaims::NextLeaseEnd() const {
    std::optional<Clock::time_point> next;
    for (const std::optional<RelayHold>& hold : holds_) {
        // A lease that is already over still counts until its hold is released, so the result may
        // lie in the past.
        if (hold && hold->lease_ends && (!next || *hold->lease_ends < *next)) {
            next = hold->lease_ends;
        }
    }
    return next;
}

}  // namespace relayops
