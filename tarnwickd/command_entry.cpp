#include "tarnwickd/command_entry.h"

#include <variant>

#include "relayops/command_grammar.h"
#include "tarnwickd/hex_byte.h"

namespace tarnwickd {

CommandEntry::CommandEntry(ServiceLog& log) : log_(log) {}

void CommandEntry::Attach(relayops::CommandExecutor& executor) {
    executor_ = &executor;
    executor_->AddListener(*this);
}

void CommandEntry::AddListener(relayops::LatchListener& listener) {
    listeners_.push_back(&listener);
}

Submission CommandEntry::Submit(const relayops::Command& command, const Origin& origin) {
    Submission submission;
    if (!taking_) {
        submission.refused = "tarnwickd is stopping";
    } else if (!executor_) {
        submission.refused = "the parallel port is not bound yet";
    } else {
        // The time of the latch, not of the turn: a round of latches takes a while.
        submission.execution = executor_->Execute(command, Clock::now());
        if (const auto* pulse = std::get_if<relayops::PulseRelay>(&command)) {
            submission.pulse_left = pulse->duration;
        }
    }
    if (relayops::Changes(command)) {
        Log(command, origin, submission);
    }
    return submission;
}

void CommandEntry::StopTaking() {
    taking_ = false;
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

void CommandEntry::Log(const relayops::Command& command, const Origin& origin,
                       const Submission& submission) {
    const relayops::Execution& execution = submission.execution;
    const std::string outcome = submission.refused          ? "refused, " + *submission.refused
                                : execution.pulse_restarted ? "pulse restarted"
                                : execution.latch           ? "latched " + HexByte(execution.byte)
                                                            : "no pulse to end";
    // Only a line repeated word for word is held back.
    log_.Repeatable(submission.refused ? Priority::kWarning : Priority::kInfo,
                    origin.door + " " + origin.caller + ": " + relayops::CommandWords(command) +
                        ": " + outcome);
}

}  // namespace tarnwickd
