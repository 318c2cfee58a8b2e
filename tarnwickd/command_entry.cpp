/*
 * Runs relay commands from all doors one at a time on the attached executor, and reports their
 * outcome to the caller, the log and the record listeners. Submit answers at once, begins a latch
 * or queues the command. When the strobe timer fires, CompleteLatch answers the finished command
 * and LatchNext starts the next work; Prepare arms the timers for timed work and for expired
 * waits. The state in latching_ is the command under way, and command_latching_ tells whether the
 * current strobe is its own or that of timed work.
 */
#include "tarnwickd/command_entry.h"

#include <bit>
#include <utility>

#include "relayops/command_grammar.h"
#include "relayops/command_relays.h"
#include "relayops/relay_status.h"
#include "tarnwickd/entry_lines.h"
#include "tarnwickd/hex_byte.h"
#include "tarnwickd/role_check.h"

namespace tarnwickd {

namespace {

// A strobe's end and a pulse's end go before every door's sources: the
// pulse is the one command that promises a length.
constexpr EventLoop::Priority kLatchPriority = -100;

// How much sooner than the strobe's end the loop wakes for it: a timer's
// wake-up comes up to a few hundred microseconds late, which every latch
// would add to its strobe; the rest is waited out on the clock.
constexpr std::chrono::microseconds kStrobeWakeEarly{300};

std::optional<std::chrono::milliseconds> PulseLeft(const relayops::Command& command) {
    if (const auto* pulse = std::get_if<relayops::PulseRelay>(&command)) {
        return pulse->duration;
    }
    return std::nullopt;
}

// Who holds what, as holds and refusals name the caller.
std::string HolderOf(const Origin& origin) {
    // The door is part of the name, so callers of the same name at two doors are separate holders.
    return origin.door + " " + origin.caller;
}

// Sets broke_rule only when the executor itself refused; the refusals built in Submit and Refuse
// do not set it.
Submission Done(const relayops::Command& command, const relayops::Execution& execution) {
    Submission done;
    done.execution = execution;
    done.refused = execution.refused;
    done.broke_rule = execution.refused.has_value();
    done.pulse_left = PulseLeft(command);
    return done;
}

bool SetsLocks(const relayops::Command& command) {
    return std::holds_alternative<relayops::LockRelays>(command) ||
           std::holds_alternative<relayops::UnlockRelays>(command);
}

}  // namespace

// Both latch timers are armed 300 microseconds early and their callbacks spin on the clock for the
// rest, which blocks the loop for that short time but hits the moment closely. The give-up timer
// needs no such precision and keeps its default priority.
CommandEntry::CommandEntry(EventLoop& loop, ServiceLog& log) : loop_(loop), log_(log) {
    strobe_timer_ = loop_.AddTimer([this] {
        // Never short: the board takes the byte on the strobe's full width.
        while (Clock::now() < strobe_ends_) {
        }
        CompleteLatch();
    });
    pulse_timer_ = loop_.AddTimer([this] {
        // As the strobe's end: a pulse's end or an interlock's second latch
        // is not late by the timer's wake-up.
        while (Clock::now() < timed_due_) {
        }
        LatchNext();
    });
    give_up_timer_ = loop_.AddTimer([this] { GiveUpExpired(); });
    loop_.SetPriority(strobe_timer_, kLatchPriority);
    loop_.SetPriority(pulse_timer_, kLatchPriority);
    prepare_ = loop_.AddPrepare([this] { Prepare(); });
}

// The callbacks capture this object, so their sources must leave the loop before it is gone.
CommandEntry::~CommandEntry() {
    for (const EventLoop::SourceId source :
         {strobe_timer_, pulse_timer_, give_up_timer_, prepare_}) {
        loop_.Remove(source);
    }
}

// The executor is not owned and must outlive its use here. Until it is attached, Submit refuses
// every command, and RelayByte and PortAddress return 0.
void CommandEntry::Attach(relayops::CommandExecutor& executor) {
    executor_ = &executor;
    executor_->AddListener(*this);
}

void CommandEntry::AddListener(relayops::LatchListener& listener) {
    listeners_.push_back(&listener);
}

void CommandEntry::AddRecordListener(RecordListener& listener) {
    record_listeners_.push_back(&listener);
}

void CommandEntry::OnPulseEnded(std::function<void(std::chrono::nanoseconds)> ended) {
    pulse_ended_ = std::move(ended);
}

void CommandEntry::OnLocksChanged(std::function<void(const relayops::RunTimeLocks&)> changed) {
    locks_changed_ = std::move(changed);
}

// Returns either the finished Submission, in which case `answer` is never called, or a ticket, in
// which case the result comes later through `answer` unless the command is withdrawn.
CommandEntry::Submitted CommandEntry::Submit(const relayops::Command& command, const Origin& origin,
                                             Answer answer, Wait wait) {
    const bool changes = relayops::Changes(command);
    if (!taking_ || !executor_) {
        Submission refused;
        refused.refused = !taking_ ? "tarnwickd is stopping" : "the parallel port is not bound yet";
        // Refused reads leave no record; only commands that would change relays or locks do.
        if (changes || SetsLocks(command)) {
            RecordRefusal(command, origin, Outcome::kRefused, !taking_ ? "stopping" : "unbound",
                          *refused.refused);
        }
        return refused;
    }
    // The relays held by anyone but this caller: with 0x07 held in all and 0x01 by the caller,
    // 0x06 remains. The cast drops the high bits that ~ sets when it promotes the byte to int.
    const std::uint8_t others_hold =
        executor_->Held() & static_cast<std::uint8_t>(~executor_->HeldBy(HolderOf(origin)));
    // Checked before queueing, so that a forbidden command is told at once and takes no place in
    // the queue.
    if (std::optional<std::string> refusal = RoleRefusal(command, origin, others_hold)) {
        RecordRefusal(command, origin, Outcome::kForbidden, "role", *refusal);
        Submission forbidden;
        forbidden.refused = std::move(refusal);
        forbidden.forbidden = true;
        return forbidden;
    }
    // Commands that change no relay need no strobe, so they pass the queue by; Immediate always
    // returns a value.
    if (!changes) {
        return *Immediate(command, origin);
    }
    const Clock::time_point now = Clock::now();
    WaitingCommand waiting{++last_ticket_,    command,         origin,
                           std::move(answer), wait.give_up_at, std::move(wait.tell_place)};
    // Any one of these makes it wait: a strobe still running, a command in its interlock's gap,
    // others already queued, or timed work that is due and goes first.
    if (executor_->LatchPending() || latching_ || queue_.Size() > 0 || executor_->Due(now)) {
        queue_.Push(std::move(waiting));
        TellPlaces();
        return last_ticket_;
    }
    // Nothing ahead of it: it begins now.
    const relayops::Execution execution = executor_->Execute(command, now, HolderOf(waiting.origin),
                                                             waiting.origin.role == Role::kAdmin);
    // Nothing goes to the port, because the command was refused or changes nothing, so the result
    // can be returned right away.
    if (!execution.latch && !execution.continues) {
        RecordExecution(command, origin, execution);
        return Done(command, execution);
    }
    Began(std::move(waiting), execution);
    return last_ticket_;
}

std::optional<Submission> CommandEntry::Immediate(const relayops::Command& command,
                                                  const Origin& origin) {
    Submission read = Done(command, executor_->Execute(command, Clock::now(), HolderOf(origin)));
    if (SetsLocks(command)) {
        if (read.refused) {
            RecordRefusal(command, origin, Outcome::kRefused,
                          std::string(relayops::RuleName(read.execution.refused_by)),
                          *read.refused);
        } else {
            HistoryEntry entry = EntryFor(command, origin);
            entry.outcome = Outcome::kLocksSet;
            entry.result = "done";
            Record(entry, Priority::kNotice);
        }
        if (locks_changed_) {
            locks_changed_(executor_->RunTimeLockReasons());
        }
    }
    return read;
}

// A command may begin without a latch, when its first step must wait. Then command_latching_ is
// false, no strobe is timed, and Prepare arms the pulse timer for the moment the executor
// continues.
void CommandEntry::Began(WaitingCommand waiting, const relayops::Execution& execution) {
    latching_ = Latching{std::move(waiting), execution};
    command_latching_ = executor_->LatchPending();
    if (command_latching_) {
        ArmStrobeEnd();
    }
}

void CommandEntry::ReleaseHolds(const Origin& origin) {
    if (!executor_ || !taking_) {
        return;
    }
    // Named as held, so that the log line says which relays go back.
    if (const std::uint8_t held = executor_->HeldBy(HolderOf(origin)); held != 0) {
        // Goes through Submit like any command, so it is checked and waits its turn; no one is
        // told the result, as there is no answer to call.
        Submit(relayops::ReleaseRelays{held}, origin, nullptr);
    }
}

// A command still waiting is removed and recorded as dropped, and its answer is never called. One
// already under way cannot be taken back: it runs to its end and is recorded, and only its answer
// is dropped. An unknown ticket changes nothing.
void CommandEntry::Withdraw(Ticket ticket) {
    if (std::optional<WaitingCommand> gone = queue_.Remove(ticket)) {
        HistoryEntry entry = EntryFor(gone->command, gone->origin);
        entry.outcome = Outcome::kDropped;
        entry.refused_by = "hung-up";
        entry.result = "dropped, its client hung up before its turn";
        Record(entry, Priority::kWarning);
        TellPlaces();
    } else if (latching_ && latching_->waiting.ticket == ticket) {
        latching_->waiting.answer = nullptr;
    }
}

void CommandEntry::StopTaking() {
    // Falls before the answers are called, so that a command submitted from within one is refused
    // too. A command already under way is left for Finish.
    taking_ = false;
    for (WaitingCommand& waiting : queue_.RemoveAll()) {
        Refuse(waiting, "stopping", "tarnwickd is stopping");
    }
}

// Order matters: first the strobe under way is brought to its end and its command answered, then a
// command caught in its interlock's gap is closed, and last the executor ends what still runs on
// time or is held.
void CommandEntry::Finish() {
    if (!executor_) {
        return;
    }
    // Otherwise the timer could complete again a latch that is finished here.
    loop_.Disarm(strobe_timer_);
    const std::optional<relayops::Latch> latch = executor_->FinishLatch();
    Completed(latch);
    if (std::optional<Latching> cut = std::exchange(latching_, std::nullopt)) {
        // Its interlock's gap was still running: the second latch is never made.
        cut->execution.continues = false;
        cut->execution.byte = executor_->RelayByte();
        HistoryEntry entry = EntryFor(cut->waiting.command, cut->waiting.origin);
        entry.outcome = Outcome::kLatched;
        // EntryFor fills in the byte as it is now, after the first latch; the state before the
        // command is known only from that latch.
        if (cut->execution.latch) {
            entry.before = cut->execution.latch->before;
        }
        entry.result = "latched " + HexByte(cut->execution.byte) +
                       " only: tarnwickd stopped before the interlock's gap had passed";
        Record(entry, Priority::kWarning);
        if (cut->waiting.answer) {
            cut->waiting.answer(Done(cut->waiting.command, cut->execution));
        }
    }
    if (executor_->EndAll()) {
        // The closing latch belongs to no command, so Completed must record it as timed work.
        command_latching_ = false;
        Completed(executor_->FinishLatch());
    }
}

std::size_t CommandEntry::WaitingAt(const std::string& door) const {
    return queue_.SizeOf(door);
}

std::uint8_t CommandEntry::RelayByte() const {
    return executor_ ? executor_->RelayByte() : 0;
}

std::int32_t CommandEntry::PortAddress() const {
    return executor_ ? executor_->PortAddress() : 0;
}

bool CommandEntry::Pulsing(int relay) const {
    return executor_ && executor_->Pulsing(relay);
}

relayops::RelayDetails CommandEntry::Details() const {
    return executor_ ? executor_->Details(Clock::now()) : relayops::RelayDetails{};
}

// The executor calls this as its listener; it passes each latch on to those registered here.
void CommandEntry::Latched(const relayops::Latch& latch) {
    for (relayops::LatchListener* listener : listeners_) {
        listener->Latched(latch);
    }
}

// Starts work until a strobe runs, a gap must pass or nothing is left. The order is fixed: the
// second latch of an interlock, then timed work that is due, then the queue. A command that needs
// no strobe does not end the loop.
void CommandEntry::LatchNext() {
    while (executor_ && !executor_->LatchPending()) {
        const Clock::time_point now = Clock::now();
        const std::optional<Clock::time_point> continues_at = executor_->ContinuesAt();
        if (continues_at && *continues_at <= now) {
            executor_->Continue(now);
            command_latching_ = true;
        } else if (executor_->Due(now)) {
            const std::optional<relayops::Latch> due = executor_->LatchDue(now);
            // Timed work may come due while a command waits in its interlock's gap. Clearing the
            // flag makes Completed record this latch by itself and leave latching_ untouched; the
            // branch above sets it again for the second latch.
            command_latching_ = false;
            if (due && due->pulses_ended != 0 && pulse_ended_) {
                // Reports how late the pulse ended, measured from the exact due time that Prepare
                // stored.
                pulse_ended_(now - timed_due_);
            }
        } else if (continues_at || latching_) {
            // An interlock's gap runs: no other command latches meanwhile.
            return;
        } else {
            std::optional<WaitingCommand> next = queue_.Pop();
            if (!next) {
                return;
            }
            const relayops::Execution execution = executor_->Execute(
                next->command, now, HolderOf(next->origin), next->origin.role == Role::kAdmin);
            Latching latching{std::move(*next), execution};
            if (!execution.latch && !execution.continues) {
                // Nothing to wait for: answered now, and on to the next.
                Answered(latching);
                continue;
            }
            // Began arms the strobe's end itself, so the code below the branches serves only
            // Continue and LatchDue.
            Began(std::move(latching.waiting), execution);
            TellPlaces();
            continue;
        }
        ArmStrobeEnd();
        TellPlaces();
    }
}

void CommandEntry::ArmStrobeEnd() {
    // Counted from now, after the executor has started the latch, so the strobe lasts at least its
    // full time.
    strobe_ends_ = Clock::now() + relayops::CommandExecutor::kStrobeTime;
    loop_.ArmAt(strobe_timer_, strobe_ends_ - kStrobeWakeEarly);
}

// The finished command is answered before the next begins, so each answer comes ahead of any later
// queued latch.
void CommandEntry::CompleteLatch() {
    Completed(executor_->CompleteLatch());
    LatchNext();
}

// Handles the end of a strobe, whoever caused it. An empty latch is ignored, which lets Finish
// call this without checking whether a strobe was running.
void CommandEntry::Completed(const std::optional<relayops::Latch>& latch) {
    if (!latch) {
        return;
    }
    if (!command_latching_ || !latching_) {
        RecordTimedWork(*latch);
        return;
    }
    Latching& latched = *latching_;
    // Two latches of an interlock merge into one: the first gives `before`, the last gives
    // `after`. If the first goes from 0x01 to 0x00 and the second to 0x02, the command is reported
    // as 0x01 to 0x02. A command that began without a latch takes its first completed one whole.
    if (latched.execution.latch) {
        latched.execution.latch->after = latch->after;
    } else {
        latched.execution.latch = latch;
    }
    latched.execution.byte = latch->after;
    if (executor_->ContinuesAt()) {
        return;  // its second latch follows the interlock's gap
    }
    latched.execution.continues = false;
    // Emptied before the answer is called, because the answer may submit another command, which
    // can begin at once and fill latching_ anew.
    Latching done = std::move(*std::exchange(latching_, std::nullopt));
    command_latching_ = false;
    Answered(done);
}

void CommandEntry::Answered(Latching& latched) {
    const WaitingCommand& waiting = latched.waiting;
    // Recorded before the answer, and also when the answer is null because the client withdrew or
    // a hold was released.
    RecordExecution(waiting.command, waiting.origin, latched.execution);
    if (waiting.answer) {
        waiting.answer(Done(waiting.command, latched.execution));
    }
}

void CommandEntry::GiveUpExpired() {
    for (WaitingCommand& waiting : queue_.RemoveExpired(Clock::now())) {
        Refuse(waiting, "wait",
               "dropped unlatched: its turn did not come within the wait it allowed");
    }
    // Those behind the expired commands have moved up.
    TellPlaces();
}

void CommandEntry::Refuse(WaitingCommand& waiting, std::string refused_by, const std::string& why) {
    RecordRefusal(waiting.command, waiting.origin, Outcome::kRefused, std::move(refused_by), why);
    if (waiting.answer) {
        Submission refused;
        refused.refused = why;
        waiting.answer(refused);
    }
}

void CommandEntry::TellPlaces() {
    if (!queue_.AnyTellsPlace()) {
        return;
    }
    // Told after the walk: a door that hears its place may drop its client,
    // which withdraws commands from the queue being walked.
    struct Telling {
        Ticket ticket;
        std::size_t place;
        std::function<void(std::size_t)> tell;
    };
    std::vector<Telling> tellings;
    queue_.ForEachInTurn([&tellings](WaitingCommand& waiting, std::size_t place) {
        // Tells only a place that differs from the last one told. It is noted during the walk,
        // before any callback runs, so a nested call does not tell it twice.
        if (waiting.tell_place && waiting.place_told != place) {
            waiting.place_told = place;
            tellings.push_back({waiting.ticket, place, waiting.tell_place});
        }
    });
    for (const Telling& telling : tellings) {
        // An earlier callback in this loop may have withdrawn this command; the copied ticket and
        // function stay valid even then.
        if (queue_.Waits(telling.ticket)) {
            telling.tell(telling.place);
        }
    }
}

// Derives the timers from the current state, so code that changes the queue or the executor need
// not arm them. While a strobe runs the pulse timer stays off, since LatchNext looks for due work
// as soon as the strobe ends.
void CommandEntry::Prepare() {
    std::optional<Clock::time_point> next;
    if (executor_ && !executor_->LatchPending()) {
        next = executor_->NextDue();
        // The earlier of the two wins: with a pulse ending in 500 ms and a gap in 200 ms, the
        // timer is set for the gap.
        if (const auto continues_at = executor_->ContinuesAt();
            continues_at && (!next || *continues_at < *next)) {
            next = continues_at;
        }
    }
    if (next) {
        // Kept exact although the timer fires early: the callback waits for this moment, and
        // LatchNext measures lateness from it.
        timed_due_ = *next;
        loop_.ArmAt(pulse_timer_, *next - kStrobeWakeEarly);
    } else {
        loop_.Disarm(pulse_timer_);
    }
    if (const std::optional<Clock::time_point> give_up = queue_.NextGiveUp()) {
        loop_.ArmAt(give_up_timer_, *give_up);
    } else {
        loop_.Disarm(give_up_timer_);
    }
}

void CommandEntry::RecordTimedWork(const relayops::Latch& latch) {
    HistoryEntry entry;
    entry.at = std::chrono::system_clock::now();
    entry.door = "service";
    entry.command = TimedWorkWords(latch, !taking_);
    // One latch may carry several kinds of timed work, so their relay masks are joined: 0x01 from
    // a pulse and 0x04 from a timeout give 0x05.
    entry.relays = latch.pulses_ended | latch.cycles_ended | latch.timed_out | latch.holds_ended |
                   latch.powered_on;
    entry.before = latch.before;
    entry.after = latch.after;
    entry.outcome = Outcome::kLatched;
    entry.result = "latched " + HexByte(latch.after);
    // Never held back: each says when a relay changed, and nobody's flood
    // repeats it.
    log_.Write(latch.timed_out != 0 ? Priority::kNotice : Priority::kInfo, LogLine(entry),
               log_.KeepsFields() ? JournalFields(entry) : LogFields{});
    for (RecordListener* listener : record_listeners_) {
        listener->Recorded(entry);
    }
}

// Sets both `before` and `after` to the current byte, which fits a command that changed nothing;
// callers overwrite them for one that latched.
HistoryEntry CommandEntry::EntryFor(const relayops::Command& command, const Origin& origin) const {
    HistoryEntry entry;
    entry.at = std::chrono::system_clock::now();
    entry.door = origin.door;
    entry.caller = origin.caller;
    entry.identity = origin.identity;
    entry.command = relayops::CommandWords(command);
    entry.relays = relayops::RelaysOf(command);
    entry.before = RelayByte();
    entry.after = entry.before;
    return entry;
}

void CommandEntry::RecordExecution(const relayops::Command& command, const Origin& origin,
                                   const relayops::Execution& execution) {
    if (execution.refused) {
        RecordRefusal(command, origin, Outcome::kRefused,
                      std::string(relayops::RuleName(execution.refused_by)), *execution.refused);
        return;
    }
    HistoryEntry entry = EntryFor(command, origin);
    entry.outcome = execution.latch ? Outcome::kLatched : Outcome::kUnchanged;
    if (execution.latch) {
        // By now the port holds the new byte, so the old one must come from the latch.
        entry.before = execution.latch->before;
    }
    entry.after = execution.byte;
    entry.result = OutcomeOf(execution);
    Record(entry, Priority::kInfo);
}

// The short `refused_by` word names the kind of refusal, while `why` is the sentence for people;
// the entry keeps both.
void CommandEntry::RecordRefusal(const relayops::Command& command, const Origin& origin,
                                 Outcome outcome, std::string refused_by, const std::string& why) {
    HistoryEntry entry = EntryFor(command, origin);
    entry.outcome = outcome;
    entry.refused_by = std::move(refused_by);
    entry.result = "refused, " + why;
    Record(entry, Priority::kWarning);
}

void CommandEntry::Record(const HistoryEntry& entry, Priority priority) {
    // Only a line repeated word for word is held back; the listeners hear
    // of every one.
    log_.Repeatable(priority, LogLine(entry),
                    log_.KeepsFields() ? JournalFields(entry) : LogFields{});
    for (RecordListener* listener : record_listeners_) {
        listener->Recorded(entry);
    }
}

}  // namespace tarnwickd
