// How the executor applies the profile's rules and the claims on relays to
// the commands that change them.
#include <algorithm>
#include <bit>

#include "relayops/command_executor.h"
#include "relayops/relay_resolver.h"

namespace relayops {
namespace {

// Relays count from 1 and the arrays from 0. The caller must pass 1 to 8: a 0 would wrap to a huge
// index.
std::size_t Index(int relay) {
    return static_cast<std::size_t>(relay - 1);
}

std::string InterlockRefusal(const Interlock& interlock, std::uint8_t relays) {
    return "relays " + RelayList(relays) + " are interlocked ('" + interlock.name +
           "') and are never on together";
}

std::uint8_t MaxOnRelays(const BoardProfile& profile) {
    std::uint8_t relays = 0;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if (profile.rules[Index(relay)].max_on) {
            relays = static_cast<std::uint8_t>(relays | RelayMask(relay));
        }
    }
    return relays;
}

}  // namespace

// The moment when the relays in `relay_on` may come on: the latest end of the gap over their
// partners in the interlock, or nothing if no wait is left. With a gap of 200 ms and a partner
// that went off 150 ms ago, that is 50 ms from now.
std::optional<CommandExecutor::Clock::time_point> CommandExecutor::GapEnd(
    const Interlock& interlock, std::uint8_t relay_on, Clock::time_point now) const {
    std::optional<Clock::time_point> end;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::uint8_t mask = RelayMask(relay);
        if ((interlock.relays & mask) == 0 || (relay_on & mask) != 0) {
            continue;
        }
        // A partner on now goes off in this command's first latch.
        const std::optional<Clock::time_point> off =
            RelayIsOn(RelayByte(), relay) ? std::optional(now) : off_since_[Index(relay)];
        // A gap that ends exactly now needs no wait, and a partner with no recorded switch-off
        // asks for none.
        if (off && *off + interlock.gap > now && (!end || *off + interlock.gap > *end)) {
            end = *off + interlock.gap;
        }
    }
    return end;
}

// The common path of commands that change relays. It works on local copies until the last refusal
// is past, so a refused command leaves the board, the timed work and the continuation as they
// were. Interlocks are settled first, as they may add relays to the change, which the claims must
// then see.
Execution CommandExecutor::Apply(const Change& change, Clock::time_point now,
                                 std::string_view caller) {
    const std::uint8_t loads = RelayByte();
    std::uint8_t wanted = change.wanted;
    // Relays that go from off to on, and those a cycle will switch on later. With `loads` 0x01 and
    // `wanted` 0x05 only 0x04 is turning on.
    const auto turning_on = static_cast<std::uint8_t>((wanted & ~loads) | change.later_on);
    std::uint8_t kept_off = 0;    // partners switched off for an interlock
    std::uint8_t waiting_on = 0;  // relays that come on once their gap has passed
    std::optional<Clock::time_point> continue_at;
    for (const Interlock& interlock : profile_.interlocks) {
        const auto on = static_cast<std::uint8_t>(turning_on & interlock.relays);
        // A whole byte is judged by what it would leave on, other commands only by what they
        // switch on. With relays 1 and 2 interlocked and 1 on, switching on 2 passes and puts 1
        // off, while the whole byte 0x03 is refused.
        const auto together = static_cast<std::uint8_t>(
            (change.whole ? wanted | change.later_on : on) & interlock.relays);
        if (std::popcount(together) > 1) {
            return Refused(Rule::kInterlock, InterlockRefusal(interlock, together));
        }
        if (on == 0) {
            continue;
        }
        // The relay coming on wins: its partners are taken out of `wanted`, and kept in `kept_off`
        // so that timed work on them is cancelled too.
        const auto partners = static_cast<std::uint8_t>(interlock.relays & ~on);
        wanted = static_cast<std::uint8_t>(wanted & ~partners);
        kept_off = static_cast<std::uint8_t>(kept_off | partners);
        // A cycle's relays don't wait here, since they go off now and StartCycle adds the gap to
        // their timers. Where several interlocks make relays wait, the latest end counts for them
        // all.
        if (const auto gap_end = GapEnd(interlock, on, now);
            gap_end && (on & change.later_on) == 0) {
            waiting_on = static_cast<std::uint8_t>(waiting_on | on);
            continue_at = continue_at ? std::max(*continue_at, *gap_end) : *gap_end;
        }
    }
    // Taken after the interlocks, so a partner that must go off counts as changed and another
    // caller's claim on it refuses the command. `later_on` is added because a cycled relay that is
    // off now shows no difference yet.
    const auto changed = static_cast<std::uint8_t>((wanted ^ loads) | change.later_on);
    if (std::optional<Execution> refused = ClaimRefusal(changed, caller)) {
        return *refused;
    }
    if (strobe_ == Strobe::kWaited) {
        // Only relays being switched on are refused; one that is on already, or going off, passes.
        if (const auto timed = static_cast<std::uint8_t>(turning_on & MaxOnRelays(profile_))) {
            const bool one = std::popcount(timed) == 1;
            return Refused(
                Rule::kService,
                (one ? "relay " : "relays ") + RelayList(timed) + (one ? " has" : " have") +
                    " a maximum on-time, which only tarnwickd keeps: start it (systemctl "
                    "start tarnwickd) and switch through it");
        }
    }
    // The newer command wins over the timed work on what it changes, and on
    // the interlocks it switches on in.
    CancelTimed(static_cast<std::uint8_t>(change.named | changed | kept_off));
    Execution execution;
    // The first latch leaves out the relays that wait for a gap, while their partners go off in
    // it. The continuation carries the rest, with the pulse's duration, as its time can't start
    // before the relay is on.
    const auto first = static_cast<std::uint8_t>(wanted & ~waiting_on);
    if (waiting_on != 0) {
        continuation_ = Continuation{*continue_at, waiting_on, kept_off, change.pulse};
    }
    // With relays waiting and nothing else to change, there is no latch yet. With none waiting the
    // byte is latched even if it is the same as before.
    if (waiting_on == 0 || first != loads) {
        Latch latch;
        latch.before = loads;
        latch.after = first;
        execution.latch = LatchByte(latch, now);
    }
    if (change.pulse && waiting_on == 0) {
        // A pulse names its one relay.
        const int relay = std::countr_zero(static_cast<unsigned>(change.named)) + 1;
        // Keeps the state from before the latch, which is what the pulse goes back to. The relay
        // comes from the lowest bit of `named`: 0x04 has two zeros below it, so relay 3.
        timed_[Index(relay)] =
            Timed{now + *change.pulse, RelayIsOn(loads, relay), TimedKind::kPulse};
    }
    execution.byte = first;
    return Finished(execution, now);
}

Execution CommandExecutor::Start(std::uint8_t relays, std::uint8_t loads, Clock::time_point now) {
    Execution execution;
    // With no relay to set, the board is only read and nothing is latched.
    if (relays == 0) {
        execution.byte = ReadBoard();
    } else {
        PrepareToLatch();
        // Relays outside the mask keep their state and those inside take it from `loads`: with
        // 0xF0 on the board, `relays` 0x0F and `loads` 0x03 the result is 0xF3. It is applied as a
        // whole byte, so interlocked relays found on together count as well.
        const auto wanted = static_cast<std::uint8_t>((RelayByte() & ~relays) | (loads & relays));
        execution = Apply({relays, wanted, 0, true, std::nullopt}, now, "tarnwickd");
    }
    // A relay found on, which no latch of this run switched on, is timed
    // from the start: a heater left on by a crash goes off all the same.
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::optional<std::chrono::milliseconds>& max_on =
            profile_.rules[Index(relay)].max_on;
        if (max_on && RelayIsOn(execution.byte, relay) && !on_ends_[Index(relay)]) {
            on_ends_[Index(relay)] = now + *max_on;
        }
    }
    return execution;
}

Execution CommandExecutor::StartPulse(const PulseRelay& pulse, Clock::time_point now,
                                      std::string_view caller) {
    const std::uint8_t mask = RelayMask(pulse.relay);
    std::optional<Timed>& running = timed_[Index(pulse.relay)];
    // The wait runs from the start of the first latch to the start of the
    // restoring one, so the relay spends `duration` in the other state.
    if (running && running->kind == TimedKind::kPulse) {
        // A restart doesn't go through Apply, which would flip the relay back, so the claims have
        // to be checked here.
        if (std::optional<Execution> refused = ClaimRefusal(mask, caller)) {
            return *refused;
        }
        // The new end counts from now and is not added to the old one: a 500 ms pulse repeated
        // after 300 ms ends 800 ms after its start.
        running->ends = now + pulse.duration;
        Execution execution;
        execution.pulse_restarted = true;
        execution.byte = RelayByte();
        return execution;
    }
    // The exclusive or flips just this relay, so a pulse switches off one that is on and switches
    // on one that is off.
    return Apply({mask, static_cast<std::uint8_t>(RelayByte() ^ mask), 0, false, pulse.duration},
                 now, caller);
}

Execution CommandExecutor::StartCycle(const CycleRelays& cycle, Clock::time_point now,
                                      std::string_view caller) {
    const std::uint8_t loads = RelayByte();
    // The relays go off now and are also passed as coming on later, so interlocks and claims are
    // checked for both halves before the first latch.
    Execution execution = Apply({cycle.relays, static_cast<std::uint8_t>(loads & ~cycle.relays),
                                 cycle.relays, false, std::nullopt},
                                now, caller);
    // Must return before the timers are set, or a refused cycle would still switch its relays on.
    if (execution.refused) {
        return execution;
    }
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if ((cycle.relays & RelayMask(relay)) == 0) {
            continue;
        }
        // A duration in the command holds for all its relays; without one each takes its own from
        // the profile, so they may come back at different times.
        Clock::time_point ends = now + cycle.duration.value_or(profile_.rules[Index(relay)].cycle);
        // Its partners went off in this latch: it comes on no sooner than
        // the interlock's gap.
        if (const Interlock* interlock = InterlockOf(profile_, relay)) {
            ends = std::max(ends, now + interlock->gap);
        }
        // Set after Apply, which cancels timed work on the relays it is given. The `true` is the
        // state at the end: a relay that was off before the cycle comes on too.
        timed_[Index(relay)] = Timed{ends, true, TimedKind::kCycle};
    }
    return execution;
}

std::optional<Execution> CommandExecutor::ClaimRefusal(std::uint8_t relays,
                                                       std::string_view caller) const {
    std::string refusal = claims_.Refusal(relays, caller);
    if (refusal.empty()) {
        return std::nullopt;
    }
    bool locked = false;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        // One lock among the relays is enough to report the refusal as a lock, even if others are
        // only held.
        locked = locked || ((relays & RelayMask(relay)) != 0 && claims_.LockOf(relay));
    }
    return Refused(locked ? Rule::kLock : Rule::kHold, std::move(refusal));
}

Execution CommandExecutor::HoldFor(const HoldRelays& hold, Clock::time_point now,
                                   std::string_view caller) {
    const std::uint8_t loads = RelayByte();
    const std::uint8_t wanted = hold.on ? static_cast<std::uint8_t>(loads | hold.relays)
                                        : static_cast<std::uint8_t>(loads & ~hold.relays);
    // What each relay was before the holder's first hold on it.
    std::array<bool, kRelayCount> was_on{};
    // A holder that holds again keeps the first `was_on`. If a relay was on, is held off and then
    // held again, it reads as off now, but its release still puts it on.
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const RelayHold* held = claims_.HoldOf(relay);
        was_on[Index(relay)] =
            held && held->holder == caller ? held->was_on : RelayIsOn(loads, relay);
    }
    // Another's hold or a lock refuses it even when the relays are in that
    // state already, which Apply would let pass as no change.
    if (std::optional<Execution> refused = ClaimRefusal(hold.relays, caller)) {
        return *refused;
    }
    Execution execution = Apply({hold.relays, wanted, 0, false, std::nullopt}, now, caller);
    // No hold is recorded for a refused command, so the relays stay free for others.
    if (execution.refused) {
        return execution;
    }
    const std::optional<Clock::time_point> lease_ends =
        hold.lease ? std::optional(now + *hold.lease) : std::nullopt;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if ((hold.relays & RelayMask(relay)) != 0) {
            claims_.Hold(relay, RelayHold{std::string(caller), was_on[Index(relay)], lease_ends});
        }
    }
    return execution;
}

Execution CommandExecutor::ReleaseFor(std::uint8_t relays, Clock::time_point now,
                                      std::string_view caller, bool ends_others_holds) {
    const auto mine = static_cast<std::uint8_t>(
        relays & (ends_others_holds ? claims_.Held() : claims_.HeldBy(caller)));
    // Nothing of the caller's to release is no error: the answer is the present byte, without a
    // latch.
    if (mine == 0) {
        Execution execution;
        execution.byte = RelayByte();
        return execution;
    }
    std::uint8_t wanted = RelayByte();
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if ((mine & RelayMask(relay)) != 0) {
            // The hold goes before Apply runs, so that it can't refuse its own release when one
            // caller ends another's. The result is dereferenced unchecked, which relies on `mine`
            // having only relays that are held.
            const std::optional<RelayHold> hold = claims_.Release(relay);
            wanted = hold->was_on ? static_cast<std::uint8_t>(wanted | RelayMask(relay))
                                  : static_cast<std::uint8_t>(wanted & ~RelayMask(relay));
        }
    }
    // Put back under the rules, as the holder's last command: a relay
    // locked meanwhile stays as it is.
    return Apply({mine, wanted, 0, false, std::nullopt}, now, caller);
}

// Changes claims only and latches nothing, so the byte is the present one. The command must be a
// lock or an unlock; std::get throws on another kind.
Execution CommandExecutor::LockOrUnlock(const Command& command) {
    Execution execution;
    execution.byte = RelayByte();
    if (const auto* lock = std::get_if<LockRelays>(&command)) {
        claims_.Lock(lock->relays, lock->reason);
    } else if (const std::uint8_t staying =
                   claims_.Unlock(std::get<UnlockRelays>(command).relays)) {
        // The hint names the lowest relay that stays locked: for 0x0C it is lock.3.
        execution.refused = std::string(std::popcount(staying) > 1 ? "relays " : "relay ") +
                            RelayList(staying) +
                            " stay locked: the board profile locks them (lock." +
                            std::to_string(std::countr_zero(staying) + 1) + ")";
    }
    return execution;
}

}  // namespace relayops
