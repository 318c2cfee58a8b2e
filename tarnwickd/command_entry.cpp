#include "tarnwickd/command_entry.h"

#include <utility>

#include "relayops/command_grammar.h"
#include "relayops/relay_status.h"
#include "tarnwickd/hex_byte.h"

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

std::string OutcomeOf(const relayops::Execution& execution) {
    return execution.pulse_restarted ? "pulse restarted"
           : execution.latch         ? "latched " + HexByte(execution.byte)
                                     : "no pulse to end";
}

}  // namespace

CommandEntry::CommandEntry(EventLoop& loop, ServiceLog& log) : loop_(loop), log_(log) {
    strobe_timer_ = loop_.AddTimer([this] {
        // Never short: the board takes the byte on the strobe's full width.
        while (Clock::now() < strobe_ends_) {
        }
        CompleteLatch();
    });
    pulse_timer_ = loop_.AddTimer([this] { LatchNext(); });
    give_up_timer_ = loop_.AddTimer([this] { GiveUpExpired(); });
    loop_.SetPriority(strobe_timer_, kLatchPriority);
    loop_.SetPriority(pulse_timer_, kLatchPriority);
    prepare_ = loop_.AddPrepare([this] { Prepare(); });
}

CommandEntry::~CommandEntry() {
    for (const EventLoop::SourceId source :
         {strobe_timer_, pulse_timer_, give_up_timer_, prepare_}) {
        loop_.Remove(source);
    }
}

void CommandEntry::Attach(relayops::CommandExecutor& executor) {
    executor_ = &executor;
    executor_->AddListener(*this);
}

void CommandEntry::AddListener(relayops::LatchListener& listener) {
    listeners_.push_back(&listener);
}

CommandEntry::Submitted CommandEntry::Submit(const relayops::Command& command, const Origin& origin,
                                             Answer answer, Wait wait) {
    const bool changes = relayops::Changes(command);
    if (!taking_ || !executor_) {
        Submission refused;
        refused.refused = !taking_ ? "tarnwickd is stopping" : "the parallel port is not bound yet";
        if (changes) {
            Log(command, origin, "refused, " + *refused.refused, Priority::kWarning);
        }
        return refused;
    }
    const Clock::time_point now = Clock::now();
    if (!changes) {
        Submission read;
        read.execution = executor_->Execute(command, now);
        return read;
    }
    WaitingCommand waiting{++last_ticket_,    command,         origin,
                           std::move(answer), wait.give_up_at, std::move(wait.tell_place)};
    if (executor_->LatchPending() || queue_.Size() > 0 || executor_->PulseDue(now)) {
        queue_.Push(std::move(waiting));
        TellPlaces();
        return last_ticket_;
    }
    // Nothing ahead of it: it begins now.
    relayops::Execution execution = executor_->Execute(command, now);
    if (!execution.latch) {
        Submission done{std::nullopt, execution, PulseLeft(command)};
        Log(command, origin, OutcomeOf(execution), Priority::kInfo);
        return done;
    }
    latching_ = Latching{std::move(waiting), execution};
    ArmStrobeEnd();
    return last_ticket_;
}

void CommandEntry::Withdraw(Ticket ticket) {
    if (std::optional<WaitingCommand> gone = queue_.Remove(ticket)) {
        Log(gone->command, gone->origin, "dropped, its client hung up before its turn",
            Priority::kWarning);
        TellPlaces();
    } else if (latching_ && latching_->waiting.ticket == ticket) {
        latching_->waiting.answer = nullptr;
    }
}

void CommandEntry::StopTaking() {
    taking_ = false;
    for (WaitingCommand& waiting : queue_.RemoveAll()) {
        Refuse(waiting, "tarnwickd is stopping");
    }
}

void CommandEntry::Finish() {
    if (!executor_) {
        return;
    }
    loop_.Disarm(strobe_timer_);
    std::optional<Latching> latched = std::exchange(latching_, std::nullopt);
    const std::optional<relayops::Latch> latch = executor_->FinishLatch();
    Completed(std::move(latched), latch);
    if (executor_->EndAllPulses()) {
        Completed(std::nullopt, executor_->FinishLatch());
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

void CommandEntry::Latched(const relayops::Latch& latch) {
    for (relayops::LatchListener* listener : listeners_) {
        listener->Latched(latch);
    }
}

void CommandEntry::LatchNext() {
    while (executor_ && !executor_->LatchPending()) {
        const Clock::time_point now = Clock::now();
        if (executor_->PulseDue(now)) {
            executor_->EndPulsesDue(now);
        } else {
            std::optional<WaitingCommand> next = queue_.Pop();
            if (!next) {
                return;
            }
            relayops::Execution execution = executor_->Execute(next->command, now);
            Latching latching{std::move(*next), execution};
            if (!execution.latch) {
                // Nothing to wait for: answered now, and on to the next.
                Answered(latching);
                continue;
            }
            latching_ = std::move(latching);
        }
        ArmStrobeEnd();
        TellPlaces();
    }
}

void CommandEntry::ArmStrobeEnd() {
    strobe_ends_ = Clock::now() + relayops::CommandExecutor::kStrobeTime;
    loop_.ArmAt(strobe_timer_, strobe_ends_ - kStrobeWakeEarly);
}

void CommandEntry::CompleteLatch() {
    std::optional<Latching> latched = std::exchange(latching_, std::nullopt);
    const std::optional<relayops::Latch> latch = executor_->CompleteLatch();
    Completed(std::move(latched), latch);
    LatchNext();
}

void CommandEntry::Completed(std::optional<Latching> latched,
                             const std::optional<relayops::Latch>& latch) {
    if (latched) {
        Answered(*latched);
    } else if (latch) {
        // No command waited for it: a pulse's end.
        LogPulseEnd(*latch);
    }
}

void CommandEntry::Answered(Latching& latched) {
    const WaitingCommand& waiting = latched.waiting;
    Log(waiting.command, waiting.origin, OutcomeOf(latched.execution), Priority::kInfo);
    if (waiting.answer) {
        waiting.answer(Submission{std::nullopt, latched.execution, PulseLeft(waiting.command)});
    }
}

void CommandEntry::GiveUpExpired() {
    for (WaitingCommand& waiting : queue_.RemoveExpired(Clock::now())) {
        Refuse(waiting, "dropped unlatched: its turn did not come within the wait it allowed");
    }
    TellPlaces();
}

void CommandEntry::Refuse(WaitingCommand& waiting, const std::string& why) {
    Log(waiting.command, waiting.origin, "refused, " + why, Priority::kWarning);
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
        if (waiting.tell_place && waiting.place_told != place) {
            waiting.place_told = place;
            tellings.push_back({waiting.ticket, place, waiting.tell_place});
        }
    });
    for (const Telling& telling : tellings) {
        if (queue_.Waits(telling.ticket)) {
            telling.tell(telling.place);
        }
    }
}

void CommandEntry::Prepare() {
    const std::optional<Clock::time_point> pulse_end =
        executor_ && !executor_->LatchPending() ? executor_->NextPulseEnd() : std::nullopt;
    if (pulse_end) {
        loop_.ArmAt(pulse_timer_, *pulse_end);
    } else {
        loop_.Disarm(pulse_timer_);
    }
    if (const std::optional<Clock::time_point> give_up = queue_.NextGiveUp()) {
        loop_.ArmAt(give_up_timer_, *give_up);
    } else {
        loop_.Disarm(give_up_timer_);
    }
}

void CommandEntry::LogPulseEnd(const relayops::Latch& latch) {
    std::string relays;
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if ((latch.pulses_ended & relayops::RelayMask(relay)) != 0) {
            relays += (relays.empty() ? "" : ", ") + std::to_string(relay);
        }
    }
    log_.Write(Priority::kInfo,
               "end of the pulse on relay " + relays + ": latched " + HexByte(latch.after));
}

void CommandEntry::Log(const relayops::Command& command, const Origin& origin,
                       const std::string& outcome, Priority priority) {
    // Only a line repeated word for word is held back.
    log_.Repeatable(priority, origin.door + " " + origin.caller + ": " +
                                  relayops::CommandWords(command) + ": " + outcome);
}

}  // namespace tarnwickd
