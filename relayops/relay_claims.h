#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relayops/board_profile.h"
#include "relayops/relay_status.h"

namespace relayops {

// A caller's hold on one relay: what it was before the hold, to be put back
// when the holder goes, and when the hold lapses unless it is renewed.
struct RelayHold {
    using Clock = std::chrono::steady_clock;

    std::string holder;
    bool was_on = false;
    std::optional<Clock::time_point> lease_ends;
};

using RunTimeLocks = std::array<std::optional<std::string>, kRelayCount>;

// Who may change which relay: the locks (the profile's, and those set at run
// time) and the holds. Refusals name the relays and the reason.
class RelayClaims {
public:
    using Clock = RelayHold::Clock;

    // The profile's locks; the run-time ones stay.
    void SetProfile(const BoardProfile& profile);

    // Why `caller` may not change `relays` (a mask), or empty: a lock, or a
    // hold by another caller.
    std::string Refusal(std::uint8_t relays, std::string_view caller) const;

    // The reason relay `relay` is locked (the profile's first), or nothing.
    std::optional<std::string> LockOf(int relay) const;
    void Lock(std::uint8_t relays, const std::string& reason);
    // Ends the run-time locks of `relays`; the relays whose lock the profile
    // sets, which stay locked.
    std::uint8_t Unlock(std::uint8_t relays);
    const RunTimeLocks& RunTime() const { return run_time_; }
    void SetRunTime(const RunTimeLocks& locks) { run_time_ = locks; }

    const RelayHold* HoldOf(int relay) const;
    void Hold(int relay, RelayHold hold);
    // Takes the hold of relay `relay` away.
    std::optional<RelayHold> Release(int relay);
    // The relays that `holder` holds.
    std::uint8_t HeldBy(std::string_view holder) const;
    // The relays anyone holds.
    std::uint8_t Held() const;
    // The relays whose lease has ended by `now`.
    std::uint8_t LeasesEnded(Clock::time_point now) const;
    std::optional<Clock::time_point> NextLeaseEnd() const;

private:
    std::array<std::optional<std::string>, kRelayCount> profile_;
    RunTimeLocks run_time_;
    std::array<std::optional<RelayHold>, kRelayCount> holds_;
};

}  // namespace relayops
