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
    }
    if (submission.refused) {
        if (relayops::Changes(command)) {
            log_.Repeatable(Priority::kWarning, origin.door + " " + origin.caller + ": " +
                                                    relayops::CommandWords(command) +
                                                    ": refused, " + *submission.refused);
        }
        return submission;
    }
    // The time of the latch, not of the turn: a round of latches takes a while.
    submission.execution = executor_->Execute(command, Clock::now());
    if (const auto* pulse = std::get_if<relayops::PulseRelay>(&command)) {
        submission.pulse_left = pulse->duration;
    }
    if (relayops::Changes(command)) {
        Log(command, origin, submission.execution);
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

std::optional<CommandEntry::Clock::time_point> CommandEntry::NextPulseEnd() const {
    return executor_ ? executor_->NextPulseEnd() : std::nullopt;
}

void CommandEntry::Latched(const relayops::Latch& latch) {
    for (relayops::LatchListener* listener : listeners_) {
        listener->Latched(latch);
    }
}

void CommandEntry::Log(const relayops::Command& command, const Origin& origin,
                       const relayops::Execution& execution) {
    const std::string outcome = execution.pulse_restarted ? "pulse restarted"
                                : execution.latch         ? "latched " + HexByte(execution.byte)
                                                          : "no pulse to end";
    // Only a line repeated word for word is held back.
    log_.Repeatable(Priority::kInfo, origin.door + " " + origin.caller + ": " +
                                         relayops::CommandWords(command) + ": " + outcome);
}

}  // namespace tarnwickd
