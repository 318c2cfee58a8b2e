#include "ctl/service_execution.h"

#include <bit>
#include <variant>

#include "protocol/service_protocol.h"
#include "relayops/command_grammar.h"
#include "relayops/value_parsers.h"

namespace ctl {
namespace {

using Clock = ServiceClient::Clock;
using Kind = ServiceClient::Received::Kind;

ServiceExecution Failed(std::string error) {
    ServiceExecution failed;
    failed.error = std::move(error);
    return failed;
}

// The relays of a pulse or a power cycle, whose end the service tells.
std::uint8_t TimedRelays(const relayops::Command& command) {
    if (const auto* pulse = std::get_if<relayops::PulseRelay>(&command)) {
        return relayops::RelayMask(pulse->relay);
    }
    if (const auto* cycle = std::get_if<relayops::CycleRelays>(&command)) {
        return cycle->relays;
    }
    return 0;
}

// How long after its answer a pulse or a cycle may still run. A cycle's
// length and its interlock's gap are the service's profile's, each at most
// the longest duration, when the command does not say.
Clock::duration TimeLeft(const relayops::Command& command, const protocol::ServiceLine& answer) {
    if (const auto* pulse = std::get_if<relayops::PulseRelay>(&command)) {
        // Its restore is due when the service says, not when ctl asked: a
        // newer pulse on the relay may have restarted it.
        return answer.pulse_left.value_or(pulse->duration);
    }
    return 2 * relayops::kLongestDuration;
}

}  // namespace

ServiceExecution ExecuteThroughService(ServiceClient& client, const relayops::Command& command,
                                       common::TerminationSignals* signals, const QueueWait& wait) {
    const bool waits = relayops::Changes(command);
    const std::string request =
        waits ? protocol::CommandRequestLine(command, wait.longest, wait.on_place != nullptr)
              : protocol::CommandRequestLine(command);
    if (std::string error = client.Send(request); !error.empty()) {
        return Failed(std::move(error));
    }
    ServiceExecution done;
    int answers_due = 1;
    // The relays whose pulse or cycle has yet to end.
    std::uint8_t ends_due = TimedRelays(command);
    // The service answers a command whose turn did not come in time itself.
    Clock::time_point deadline =
        Clock::now() + (waits ? wait.longest : Clock::duration::zero()) + kServiceAnswerLimit;
    // Only a pulse or a cycle has something to cut short; any other latch
    // is the service's to finish.
    int signal_fd = ends_due != 0 && signals != nullptr ? signals->ReadyFd() : -1;
    while (answers_due > 0 || ends_due != 0) {
        ServiceClient::Received received = client.Next(deadline, signal_fd);
        if (received.kind == Kind::kSignal) {
            for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
                if ((ends_due & relayops::RelayMask(relay)) == 0) {
                    continue;
                }
                const std::string error =
                    client.Send(protocol::CommandRequestLine(relayops::EndPulse{relay}));
                if (!error.empty()) {
                    return Failed(error);
                }
            }
            done.execution.pulse_interrupted_by = signals->Received();
            answers_due += std::popcount(ends_due);
            ends_due = 0;
            deadline = Clock::now() + kServiceAnswerLimit;
            signal_fd = -1;
            continue;
        }
        if (received.kind != Kind::kLine) {
            return Failed(std::move(received.error));
        }
        const protocol::ServiceLine& line = received.line;
        switch (line.kind) {
            case protocol::ServiceLine::Kind::kError:
                // The caller's role, as a rule, refuses it before anything is latched.
                if (line.broke_rule || line.forbidden) {
                    done.execution.refused = line.error;
                    return done;
                }
                return Failed("tarnwickd refused the command: " + line.error);
            case protocol::ServiceLine::Kind::kAnswer:
                --answers_due;
                done.execution.byte = line.byte;
                done.execution.details = line.details;
                if (ends_due != 0) {
                    deadline = Clock::now() + TimeLeft(command, line) + kServiceAnswerLimit;
                }
                break;
            case protocol::ServiceLine::Kind::kPulseEnded:
            case protocol::ServiceLine::Kind::kCycleEnded: {
                const bool ours = (line.kind == protocol::ServiceLine::Kind::kPulseEnded) ==
                                  std::holds_alternative<relayops::PulseRelay>(command);
                const std::uint8_t relay = relayops::RelayMask(line.relay);
                if (ours && (ends_due & relay) != 0) {
                    ends_due = static_cast<std::uint8_t>(ends_due & ~relay);
                    done.execution.byte = line.byte;
                }
                break;
            }
            case protocol::ServiceLine::Kind::kLatch:
            case protocol::ServiceLine::Kind::kMaxOn:
            case protocol::ServiceLine::Kind::kHistory:
                break;
            case protocol::ServiceLine::Kind::kQueued:
                if (wait.on_place) {
                    wait.on_place(line.place);
                }
                break;
        }
    }
    return done;
}

}  // namespace ctl
