#include "relayops/command_executor.h"

#include <stdexcept>
#include <utility>
#include <variant>

#include "common/overloaded.h"
#include "relayops/relay_status.h"

namespace relayops {
namespace {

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

}  // namespace

CommandExecutor::CommandExecutor(board::PortAccess& driver, std::int32_t port_address,
                                 Strobe strobe)
    : driver_(driver), controller_(driver), strobe_(strobe) {
    controller_.SetActivePortAddress(port_address);
}

void CommandExecutor::AddListener(LatchListener& listener) {
    listeners_.push_back(&listener);
}

std::uint8_t CommandExecutor::ReadBoard() {
    byte_known_ = true;
    return static_cast<std::uint8_t>(controller_.ReadBackRelayState());
}

std::uint8_t CommandExecutor::RelayByte() const {
    return static_cast<std::uint8_t>(controller_.RelayState());
}

Execution CommandExecutor::Execute(const Command& command, Clock::time_point now) {
    if (std::holds_alternative<ReadStatus>(command) && pending_) {
        Execution execution;
        execution.byte = RelayByte();
        return execution;
    }
    if (Changes(command)) {
        PrepareToLatch();
    }
    const auto latched = [this](std::uint8_t byte) {
        Execution execution;
        execution.latch = LatchByte(byte, 0);
        execution.byte = byte;
        return execution;
    };
    return std::visit(common::Overloaded{
                          [this](const ReadStatus&) {
                              Execution execution;
                              execution.byte = ReadBoard();
                              return execution;
                          },
                          [&](const SwitchRelays& command) {
                              CancelPulses(command.relays);
                              return latched(Switched(RelayByte(), command.relays, command.how));
                          },
                          [&](const SetByte& command) {
                              CancelPulses(0xFF);
                              return latched(command.byte);
                          },
                          [&](const SwitchAll& command) {
                              CancelPulses(0xFF);
                              return latched(command.on ? 0xFF : 0x00);
                          },
                          [&](const PulseRelay& command) { return StartPulse(command, now); },
                          [this](const EndPulse& command) { return EndPulseOf(command.relay); },
                      },
                      command);
}

Execution CommandExecutor::StartPulse(const PulseRelay& pulse, Clock::time_point now) {
    std::optional<RunningPulse>& running = pulses_[static_cast<std::size_t>(pulse.relay - 1)];
    // The wait runs from the start of the first latch to the start of the
    // restoring one, so the relay spends `duration` in the other state.
    if (running) {
        running->ends = now + pulse.duration;
        Execution execution;
        execution.pulse_restarted = true;
        execution.byte = RelayByte();
        return execution;
    }
    const std::uint8_t mask = RelayMask(pulse.relay);
    running = RunningPulse{now + pulse.duration, (RelayByte() & mask) != 0};
    Execution execution;
    execution.byte = static_cast<std::uint8_t>(RelayByte() ^ mask);
    execution.latch = LatchByte(execution.byte, 0);
    return execution;
}

Execution CommandExecutor::EndPulseOf(int relay) {
    Execution execution;
    std::optional<RunningPulse>& running = pulses_[static_cast<std::size_t>(relay - 1)];
    if (running) {
        // Due now, whenever it was due: EndPulses restores it alone.
        running->ends = Clock::time_point::min();
        execution.latch = EndPulses(Clock::time_point::min());
    }
    execution.byte = RelayByte();
    return execution;
}

bool CommandExecutor::Pulsing(int relay) const {
    return pulses_[static_cast<std::size_t>(relay - 1)].has_value();
}

std::optional<CommandExecutor::Clock::time_point> CommandExecutor::NextPulseEnd() const {
    std::optional<Clock::time_point> next;
    for (const std::optional<RunningPulse>& pulse : pulses_) {
        if (pulse && (!next || pulse->ends < *next)) {
            next = pulse->ends;
        }
    }
    return next;
}

std::optional<Latch> CommandExecutor::EndPulsesDue(Clock::time_point now) {
    return EndPulses(now);
}

bool CommandExecutor::PulseDue(Clock::time_point now) const {
    const std::optional<Clock::time_point> next = NextPulseEnd();
    return next && *next <= now;
}

std::optional<Latch> CommandExecutor::EndAllPulses() {
    return EndPulses(Clock::time_point::max());
}

std::optional<Latch> CommandExecutor::EndPulses(Clock::time_point until) {
    std::uint8_t byte = RelayByte();
    std::uint8_t ended = 0;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        std::optional<RunningPulse>& pulse = pulses_[static_cast<std::size_t>(relay - 1)];
        if (!pulse || pulse->ends > until) {
            continue;
        }
        const std::uint8_t mask = RelayMask(relay);
        byte = pulse->back_on ? static_cast<std::uint8_t>(byte | mask)
                              : static_cast<std::uint8_t>(byte & ~mask);
        ended = static_cast<std::uint8_t>(ended | mask);
        pulse.reset();
    }
    if (ended == 0) {
        return std::nullopt;
    }
    return LatchByte(byte, ended);
}

void CommandExecutor::CancelPulses(std::uint8_t relays) {
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        if ((relays & RelayMask(relay)) != 0) {
            pulses_[static_cast<std::size_t>(relay - 1)].reset();
        }
    }
}

void CommandExecutor::PrepareToLatch() {
    if (!control_ready_) {
        controller_.InitControlPort();
        control_ready_ = true;
    }
    if (!byte_known_) {
        ReadBoard();
    }
}

Latch CommandExecutor::LatchByte(std::uint8_t byte, std::uint8_t pulses_ended) {
    const Latch latch{RelayByte(), byte, pulses_ended};
    if (strobe_ == Strobe::kWaited) {
        controller_.LatchRelayByte(byte);
        Tell(latch);
        return latch;
    }
    if (pending_) {
        throw std::logic_error("a latch began before the one pending was complete");
    }
    controller_.BeginLatchRelayByte(byte);
    pending_ = latch;
    pending_since_ = Clock::now();
    return latch;
}

std::optional<Latch> CommandExecutor::FinishLatch() {
    if (!pending_) {
        return std::nullopt;
    }
    const auto left = pending_since_ + kStrobeTime - Clock::now();
    if (left > Clock::duration::zero()) {
        driver_.Wait(
            static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    return CompleteLatch();
}

std::optional<Latch> CommandExecutor::CompleteLatch() {
    if (!pending_) {
        return std::nullopt;
    }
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
