#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "relayops/command.h"
#include "relayops/command_executor.h"
#include "tarnwickd/command_queue.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/history_entry.h"
#include "tarnwickd/origin.h"
#include "tarnwickd/service_log.h"

namespace tarnwickd {

// The one way in for a command from any door. A command that changes
// nothing (status) is answered at once, from the byte the service holds
// while a strobe runs; a changing one waits in the queue for its turn
// (CommandQueue: doors and callers in turn) and is latched as the loop's
// own work, one latch at a time, while the loop goes on serving: the strobe
// time is a timer, not a wait. A pulse that is due goes before every
// waiting command. Each command is logged once with its origin; every
// latch, whoever caused it, goes out to the listeners (the doors) in the
// order they were added.
class CommandEntry : public relayops::LatchListener {
public:
    using Clock = relayops::CommandExecutor::Clock;
    using Ticket = std::uint64_t;
    using Answer = std::function<void(const Submission&)>;

    // What a door asks of a waiting command.
    struct Wait {
        // Dropped, and answered with a refusal, when its turn has not come by then.
        std::optional<Clock::time_point> give_up_at;
        // Told its place (1: next) when it starts to wait and as it moves up.
        std::function<void(std::size_t place)> tell_place;
    };

    // Either the answer, given before Submit returns, or the ticket of a
    // command whose answer comes later.
    using Submitted = std::variant<Submission, Ticket>;

    // `loop` and `log` must outlive the entry.
    CommandEntry(EventLoop& loop, ServiceLog& log);
    ~CommandEntry() override;
    CommandEntry(const CommandEntry&) = delete;
    CommandEntry& operator=(const CommandEntry&) = delete;

    // Commands go to `executor` (made with Strobe::kByCaller) from here on;
    // it must outlive the entry's use, and the entry listens to its latches.
    void Attach(relayops::CommandExecutor& executor);

    // `listener` is told of every later latch; it must outlive the entry's use.
    void AddListener(relayops::LatchListener& listener);

    // `listener` is told of every later record; it must outlive the entry's use.
    void AddRecordListener(RecordListener& listener);

    // Called after the latch that ends a pulse is made, with how much later
    // than the pulse's length it was made.
    void OnPulseEnded(std::function<void(std::chrono::nanoseconds overrun)> ended);

    // Called after each command that set or ended a run-time lock, with the
    // locks now: for the service to keep them across a restart.
    void OnLocksChanged(std::function<void(const relayops::RunTimeLocks&)> changed);

    // The caller at `origin` has gone: every hold it has is ended and its
    // relays put back, in the queue like any command of its own.
    void ReleaseHolds(const Origin& origin);

    // A refused command and one that changes nothing are answered at once;
    // any other waits, and `answer` is called from the loop once its latch
    // is on the board (or it is dropped), never after Withdraw.
    Submitted Submit(const relayops::Command& command, const Origin& origin, Answer answer,
                     Wait wait = {});

    // The caller of `ticket` has gone: its command is dropped with a log
    // line if it still waits. A latch already begun is completed.
    void Withdraw(Ticket ticket);

    // Every waiting command is refused, and every later one: the stop has begun.
    void StopTaking();

    // Completes the latch that runs and, in one more latch, restores every
    // running pulse and puts every held relay back, waiting out the
    // strobes: for the end of the program.
    void Finish();

    // How many commands of `door` wait for their turn; of every door.
    std::size_t WaitingAt(const std::string& door) const;
    std::size_t Waiting() const { return queue_.Size(); }

    // The board as the executor keeps it; 0 and the default port before Attach.
    std::uint8_t RelayByte() const;
    std::int32_t PortAddress() const;
    bool Pulsing(int relay) const;
    relayops::RelayDetails Details() const;

    void Latched(const relayops::Latch& latch) override;

private:
    // The command whose latch runs, with whom to answer.
    struct Latching {
        WaitingCommand waiting;
        relayops::Execution execution;
    };

    void LatchNext();
    void ArmStrobeEnd();
    void CompleteLatch();
    // What a latch that has ended owes: its command's answer (once its
    // last latch is made), or the line of the timed work it was.
    void Completed(const std::optional<relayops::Latch>& latch);
    void Answered(Latching& latched);
    void GiveUpExpired();
    void TellPlaces();
    void Prepare();
    void RecordTimedWork(const relayops::Latch& latch);
    // The record of `command` from `origin`, the board as it is now before
    // and after; the caller says what became of it.
    HistoryEntry EntryFor(const relayops::Command& command, const Origin& origin) const;
    // Once per command: its log line, and the record listeners told.
    void Record(const HistoryEntry& entry, Priority priority);
    void RecordExecution(const relayops::Command& command, const Origin& origin,
                         const relayops::Execution& execution);
    void RecordRefusal(const relayops::Command& command, const Origin& origin, Outcome outcome,
                       std::string refused_by, const std::string& why);
    void Refuse(WaitingCommand& waiting, std::string refused_by, const std::string& why);
    // A command the executor has taken on: answered at once when it made
    // no latch, else it runs until its latches are complete.
    void Began(WaitingCommand waiting, const relayops::Execution& execution);
    std::optional<Submission> Immediate(const relayops::Command& command, const Origin& origin);

    EventLoop& loop_;
    ServiceLog& log_;
    relayops::CommandExecutor* executor_ = nullptr;
    bool taking_ = true;
    std::vector<relayops::LatchListener*> listeners_;
    std::vector<RecordListener*> record_listeners_;
    std::function<void(std::chrono::nanoseconds)> pulse_ended_;
    std::function<void(const relayops::RunTimeLocks&)> locks_changed_;
    CommandQueue queue_;
    std::optional<Latching> latching_;  // the command whose latches run
    bool command_latching_ = false;     // the latch pending is latching_'s, not timed work
    Ticket last_ticket_ = 0;
    Clock::time_point strobe_ends_;
    Clock::time_point timed_due_;  // what the pulse timer is armed for
    EventLoop::SourceId strobe_timer_ = 0;
    EventLoop::SourceId pulse_timer_ = 0;
    EventLoop::SourceId give_up_timer_ = 0;
    EventLoop::SourceId prepare_ = 0;
};

}  // namespace tarnwickd
