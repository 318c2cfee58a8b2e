/*
 * Turns commands into latches of the relay byte and keeps track of the work that falls due later.
 * Execute readies the port, works out the loads' byte from the one now held and passes it on;
 * LatchByte converts it to data bits, notes when relays went on or off and starts the strobe.
 * Under kWaited the latch is complete on return, while under kByCaller it stays in pending_ until
 * CompleteLatch. Each relay has one slot in timed_ and a separate on-time limit in on_ends_, which
 * LatchDue serves together. The second half of an interlocked switch waits in continuation_ for
 * Continue.
 */
#include "relayops/command_executor.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>
#include <variant>

#include "common/overloaded.h"
#include "relayops/command_grammar.h"

namespace relayops {
namespace {

// Works out the new byte from the present one, so bits outside `relays` stay as they are. With
// byte 0x05 and relays 0x06, kOn gives 0x07, kOff 0x01 and kToggle 0x03.
std::uint8_t Switched(std::uint8_t byte, std::uint8_t relays, RelaySwitch how) {
    switch (how) {
        case RelaySwitch::kOn:
            return static_cast<std::uint8_t>(byte | relays);
        case RelaySwitch::kOff:
            return static_cast<std::uint8_t>(byte & ~relays);
        case RelaySwitch::kToggle:
            return static_cast<std::uint8_t>(byte ^ relays);
    }
    return byte;
}

// Relays count from 1 and the arrays from 0. The relay must be 1 to kRelayCount: 0 would become a
// huge index, not a negative one.
std::size_t Index(int relay) {
    return static_cast<std::size_t>(relay - 1);
}

}  // namespace

CommandExecutor::CommandExecutor(board::PortAccess& driver, std::int32_t port_address,
                                 Strobe strobe, const BoardProfile& profile)
    : driver_(driver), controller_(driver), strobe_(strobe) {
    // Setting the address and the profile makes no port access; the first read or latch does. The
    // profile must be in place before a byte is translated, since inverted_ starts as 0.
    controller_.SetActivePortAddress(port_address);
    SetProfile(profile);
}

void CommandExecutor::SetProfile(const BoardProfile& profile) {
    // The loads keep their state across a change of polarity: the data
    // register holds what it held, read the new way.
    profile_ = profile;
    // With data 0x01, relay 1 reads as on while its bit is not inverted and as off once it is.
    // Deadlines already in timed_ and on_ends_ are not worked out again.
    inverted_ = InvertedRelays(profile);
    claims_.SetProfile(profile);
}

void CommandExecutor::AddListener(LatchListener& listener) {
    // Listeners are told in the order they were added, and one added twice is told twice.
    listeners_.push_back(&listener);
}

std::uint8_t CommandExecutor::ReadBoard() {
    // Spares PrepareToLatch a second read before the first latch.
    byte_known_ = true;
    controller_.ReadBackRelayState();
    return RelayByte();
}

std::uint8_t CommandExecutor::RelayByte() const {
    // Flipping the same bits twice gives the byte back, so this one XOR serves here and in
    // LatchByte. With inverted_ 0x04, data 0x05 means loads 0x01, and loads 0x01 are written as
    // 0x05.
    return static_cast<std::uint8_t>(DataByte() ^ inverted_);
}

std::uint8_t CommandExecutor::DataByte() const {
    return static_cast<std::uint8_t>(controller_.RelayState());
}

std::string_view RuleName(Rule rule) {
    switch (rule) {
        case Rule::kLock:
            return "lock";
        case Rule::kHold:
            return "hold";
        case Rule::kInterlock:
            return "interlock";
        case Rule::kService:
            return "service";
    }
    return "lock";
}

// Leaves `latch` empty and reports the byte as it stands, so a caller can show the relays' state
// along with the reason.
Execution CommandExecutor::Refused(Rule rule, std::string why) const {
    Execution execution;
    execution.refused = std::move(why);
    execution.refused_by = rule;
    execution.byte = RelayByte();
    return execution;
}

Execution CommandExecutor::Execute(const Command& command, Clock::time_point now,
                                   std::string_view caller, bool ends_others_holds) {
    // While a strobe is low or an interlock's gap runs, the answer comes from the byte in memory.
    if (std::holds_alternative<ReadStatus>(command) && (pending_ || continuation_)) {
        Execution execution;
        execution.byte = RelayByte();
        return execution;
    }
    // Comes before PrepareToLatch, so a command refused here has not touched the port.
    if (NeedsService(command) && strobe_ == Strobe::kWaited) {
        return Refused(
            Rule::kService,
            "'" + std::string(VerbOf(command).verb->name) +
                "' needs tarnwickd, which lives on to keep it: start it (systemctl start "
                "tarnwickd) and send the command through it");
    }
    if (Changes(command)) {
        // There is room for one pending latch and one continuation, so a changing command must
        // find both empty.
        if (pending_ || continuation_) {
            throw std::logic_error("a command began before the latch running was complete");
        }
        PrepareToLatch();
    }
    // Read only after PrepareToLatch: before the board has been read, a switch would work from a
    // byte that does not show the relays it must keep.
    const std::uint8_t loads = RelayByte();
    return std::visit(
        common::Overloaded{
            [this](const ReadStatus&) {
                Execution execution;
                execution.byte = ReadBoard();
                return execution;
            },
            [&](const SwitchRelays& c) {
                return Apply({c.relays, Switched(loads, c.relays, c.how), 0, false, std::nullopt},
                             now, caller);
            },
            [&](const SetByte& c) {
                // A whole byte names all eight relays, so the mask is 0xFF even where a relay
                // already has the wanted state.
                return Apply({0xFF, c.byte, 0, true, std::nullopt}, now, caller);
            },
            [&](const SwitchAll& c) {
                return Apply(
                    {0xFF, static_cast<std::uint8_t>(c.on ? 0xFF : 0x00), 0, true, std::nullopt},
                    now, caller);
            },
            [&](const PulseRelay& c) { return StartPulse(c, now, caller); },
            [&](const EndPulse& c) { return EndPulseOf(c.relay, now); },
            [&](const CycleRelays& c) { return StartCycle(c, now, caller); },
            [&](const HoldRelays& c) { return HoldFor(c, now, caller); },
            [&](const ReleaseRelays& c) {
                return ReleaseFor(c.relays, now, caller, ends_others_holds);
            },
            [&](const LockRelays&) { return LockOrUnlock(command); },
            [&](const UnlockRelays&) { return LockOrUnlock(command); },
        },
        command);
}

Execution CommandExecutor::EndPulseOf(int relay, Clock::time_point now) {
    Execution execution;
    std::optional<Timed>& timed = timed_[Index(relay)];
    // A delayed power-on shares the slot but is no pulse, so it is left waiting. Without a pulse
    // or cycle there is no latch, just the present byte.
    if (timed && timed->kind != TimedKind::kPowerOn) {
        // Due now, whenever it was due: LatchTimed makes it alone.
        timed->ends = Clock::time_point::min();
        execution.latch = LatchTimed(Clock::time_point::min(), now, false);
    }
    execution.byte = RelayByte();
    return execution;
}

// Deals with an interlocked switch whose second latch still waits. Under kByCaller it only sets
// `continues`, and the caller makes the latch with Continue at ContinuesAt; under kWaited both
// latches are made before the return.
Execution CommandExecutor::Finished(Execution execution, Clock::time_point now) {
    if (!continuation_) {
        return execution;
    }
    execution.continues = true;
    if (strobe_ == Strobe::kWaited) {
        // Nothing else to serve meanwhile: the gap is waited out here.
        const auto left = continuation_->at - Clock::now();
        if (left > Clock::duration::zero()) {
            driver_.Wait(static_cast<std::uint32_t>(
                std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        }
        // The two latches are reported as one, so the first one's `before` is saved until Continue
        // has replaced the latch. Changing from relay 1 to relay 2 latches 0x01 to 0x00, then 0x00
        // to 0x02, and is returned as 0x01 to 0x02; listeners hear of both steps.
        const std::uint8_t before = execution.latch ? execution.latch->before : RelayByte();
        // `now` is when the command began, which may lie before the gap's end. The later of the
        // two is used so that on-times and a pulse count from the second latch.
        execution.latch = Continue(std::max(now, continuation_->at));
        execution.latch->before = before;
        execution.byte = execution.latch->after;
        execution.continues = false;
    }
    return execution;
}

bool CommandExecutor::Pulsing(int relay) const {
    const std::optional<Timed>& timed = timed_[Index(relay)];
    return timed && timed->kind != TimedKind::kPowerOn;
}

// Takes the soonest of the lease ends, the timed slots and the maximum on-times. An interlock's
// second latch is not among them, so a caller that waits must look at ContinuesAt as well.
std::optional<CommandExecutor::Clock::time_point> CommandExecutor::NextDue() const {
    std::optional<Clock::time_point> next = claims_.NextLeaseEnd();
    const auto sooner = [&next](Clock::time_point at) {
        if (!next || at < *next) {
            next = at;
        }
    };
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if (const std::optional<Timed>& timed = timed_[Index(relay)]) {
            sooner(timed->ends);
        }
        if (const std::optional<Clock::time_point>& ends = on_ends_[Index(relay)]) {
            sooner(*ends);
        }
    }
    return next;
}

bool CommandExecutor::Due(Clock::time_point now) const {
    const std::optional<Clock::time_point> next = NextDue();
    // Work is due at its exact instant too, matching the `<=` in LatchTimed; a caller that wakes
    // right on time finds it ready.
    return next && *next <= now;
}

std::optional<Latch> CommandExecutor::LatchDue(Clock::time_point now) {
    return LatchTimed(now, now, false);
}

std::optional<Latch> CommandExecutor::EndAll() {
    continuation_.reset();
    // The call below takes everything up to the end of time, so delayed power-ons must be dropped
    // first or they would be switched now.
    for (std::optional<Timed>& timed : timed_) {
        if (timed && timed->kind == TimedKind::kPowerOn) {
            timed.reset();
        }
    }
    return LatchTimed(Clock::time_point::max(), Clock::now(), true);
}

// `until` selects the work and `now` is the time noted for the latch; EndPulseOf passes the
// earliest possible time as `until` to pick out its one relay. With `all`, every hold is ended
// whatever its lease, and maximum on-times are left out because no relay is to be timed out early.
std::optional<Latch> CommandExecutor::LatchTimed(Clock::time_point until, Clock::time_point now,
                                                 bool all) {
    Latch latch;
    latch.before = RelayByte();
    std::uint8_t byte = latch.before;
    const auto set = [&byte](int relay, bool on) {
        byte = on ? static_cast<std::uint8_t>(byte | RelayMask(relay))
                  : static_cast<std::uint8_t>(byte & ~RelayMask(relay));
    };
    const std::uint8_t leases = all ? 0 : claims_.LeasesEnded(until);
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::uint8_t mask = RelayMask(relay);
        std::optional<Timed>& timed = timed_[Index(relay)];
        if (timed && timed->ends <= until) {
            set(relay, timed->turns_on);
            (timed->kind == TimedKind::kPowerOn ? latch.powered_on
             : timed->kind == TimedKind::kCycle ? latch.cycles_ended
                                                : latch.pulses_ended) |= mask;
            timed.reset();
        }
        // Comes after the timed slot so that off wins when both are due together. The slot is
        // cleared even if its work was not yet due, which stops a later end from switching the
        // relay again.
        if (on_ends_[Index(relay)] && *on_ends_[Index(relay)] <= until && !all) {
            set(relay, false);
            latch.timed_out |= mask;
            timed.reset();
            // A hold cannot keep a relay past its maximum on-time.
            claims_.Release(relay);
        }
        const bool lease_ended = all ? claims_.HoldOf(relay) != nullptr : (leases & mask) != 0;
        // A relay just timed out must stay off, so its hold's earlier state is not put back over
        // that.
        if (lease_ended && (latch.timed_out & mask) == 0) {
            if (const std::optional<RelayHold> hold = claims_.Release(relay)) {
                set(relay, hold->was_on);
                latch.holds_ended |= mask;
            }
        }
    }
    // Timed work never breaks an interlock: a relay whose partner is on (or
    // comes on with it, the lower number first) stays off.
    for (const Interlock& interlock : profile_.interlocks) {
        // For relays 1 and 2 interlocked (0x03): if relay 1 was on and both would now be on, relay
        // 2 is kept off. If both come on from off, 0x03 & 0x02 gives 0x02 to keep off, so relay 1
        // alone comes on.
        const auto staying_on = static_cast<std::uint8_t>(byte & latch.before & interlock.relays);
        const auto coming_on = static_cast<std::uint8_t>(byte & ~latch.before & interlock.relays);
        const auto keep_off =
            staying_on != 0 ? coming_on : static_cast<std::uint8_t>(coming_on & (coming_on - 1));
        byte = static_cast<std::uint8_t>(byte & ~keep_off);
    }
    // Decides by the work that ended, not by a changed byte: a pulse that ends on a relay already
    // in its final state still makes a latch and is reported.
    if ((latch.pulses_ended | latch.cycles_ended | latch.timed_out | latch.holds_ended |
         latch.powered_on) == 0) {
        return std::nullopt;
    }
    latch.after = byte;
    return LatchByte(latch, now);
}

// Leaves on_ends_ alone, so a newer command does not lift a relay's maximum on-time.
void CommandExecutor::CancelTimed(std::uint8_t relays) {
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if ((relays & RelayMask(relay)) != 0) {
            timed_[Index(relay)].reset();
        }
    }
}

void CommandExecutor::SchedulePowerOn(int relay, bool on, Clock::time_point at) {
    // Each relay has one slot, so this replaces a pulse or cycle waiting there.
    timed_[Index(relay)] = Timed{at, on, TimedKind::kPowerOn};
}

RelayDetails CommandExecutor::Details(Clock::time_point now) const {
    RelayDetails details;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        RelayDetail& detail = details[Index(relay)];
        if (const std::optional<Clock::time_point>& ends = on_ends_[Index(relay)]) {
            // The deadline may have passed before LatchDue has run, hence the floor of 0. Part of
            // a millisecond counts as a whole one.
            detail.on_left = std::max(std::chrono::milliseconds(0),
                                      std::chrono::ceil<std::chrono::milliseconds>(*ends - now));
        }
        detail.lock = claims_.LockOf(relay);
        if (const RelayHold* hold = claims_.HoldOf(relay)) {
            detail.held_by = hold->holder;
        }
    }
    return details;
}

std::optional<CommandExecutor::Clock::time_point> CommandExecutor::ContinuesAt() const {
    return continuation_ ? std::optional(continuation_->at) : std::nullopt;
}

std::optional<Latch> CommandExecutor::Continue(Clock::time_point now) {
    if (!continuation_) {
        return std::nullopt;
    }
    // Emptied before the latch, so the same second half cannot be made twice.
    const Continuation next = *std::exchange(continuation_, std::nullopt);
    Latch latch;
    latch.before = RelayByte();
    // The partners are cleared again because timed work may have switched one on during the gap.
    // From 0x05 with kept_off 0x01 and relays_on 0x02 the result is 0x06.
    latch.after = static_cast<std::uint8_t>((latch.before & ~next.kept_off) | next.relays_on);
    if (next.pulse) {
        // The mask's lowest bit gives the relay: 0x04 has two zeros below it, so relay 3. The
        // pulse's length runs from this latch, not from the command that asked for it.
        const int relay = std::countr_zero(next.relays_on) + 1;
        timed_[Index(relay)] = Timed{now + *next.pulse, false, TimedKind::kPulse};
    }
    return LatchByte(latch, now);
}

// Each step is done once in the executor's life. An earlier ReadBoard saves the read but not the
// control register's set-up.
void CommandExecutor::PrepareToLatch() {
    if (!control_ready_) {
        controller_.InitControlPort();
        control_ready_ = true;
    }
    if (!byte_known_) {
        ReadBoard();
    }
}

Latch CommandExecutor::LatchByte(Latch latch, Clock::time_point now) {
    // What the maximum on-times and the interlocks' gaps count from.
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const bool was_on = RelayIsOn(latch.before, relay);
        const bool is_on = RelayIsOn(latch.after, relay);
        // Only a change from off to on starts the limit, so switching on a relay that is already
        // on does not extend it. A profile without a limit for the relay clears the entry.
        if (!was_on && is_on) {
            const std::optional<std::chrono::milliseconds>& max_on =
                profile_.rules[Index(relay)].max_on;
            on_ends_[Index(relay)] = max_on ? std::optional(now + *max_on) : std::nullopt;
        } else if (was_on && !is_on) {
            on_ends_[Index(relay)].reset();
            off_since_[Index(relay)] = now;
        }
    }
    const auto data = static_cast<std::uint8_t>(latch.after ^ inverted_);
    if (strobe_ == Strobe::kWaited) {
        controller_.LatchRelayByte(data);
        Tell(latch);
        return latch;
    }
    if (pending_) {
        throw std::logic_error("a latch began before the one pending was complete");
    }
    controller_.BeginLatchRelayByte(data);
    pending_ = latch;
    // Taken from the clock after the write rather than from `now`, which may be older; otherwise
    // the strobe could be ended too soon.
    pending_since_ = Clock::now();
    return latch;
}

std::optional<Latch> CommandExecutor::FinishLatch() {
    if (!pending_) {
        return std::nullopt;
    }
    const auto left = pending_since_ + kStrobeTime - Clock::now();
    if (left > Clock::duration::zero()) {
        // Rounded up: with 0.4 ms left, cutting to whole milliseconds would wait 0 and shorten the
        // strobe.
        driver_.Wait(
            static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    return CompleteLatch();
}

// Does not look at the clock: the caller must have let kStrobeTime pass, as FinishLatch does.
std::optional<Latch> CommandExecutor::CompleteLatch() {
    if (!pending_) {
        return std::nullopt;
    }
    // Cleared before the listeners are told, and the strobe is ended before that too, so they hear
    // of a latch that is complete.
    const Latch latch = *std::exchange(pending_, std::nullopt);
    controller_.EndLatch();
    Tell(latch);
    return latch;
}

void CommandExecutor::Tell(const Latch& latch) {
    for (LatchListener* listener : listeners_) {
        listener->Latched(latch);
    }
}

}  // namespace relayops
