#include "ctl/service_execution.h"

#include <variant>

#include "protocol/service_protocol.h"
#include "relayops/command_grammar.h"

namespace ctl {
namespace {

using Clock = ServiceClient::Clock;
using Kind = ServiceClient::Received::Kind;

ServiceExecution Failed(std::string error) {
    ServiceExecution failed;
    failed.error = std::move(error);
    return failed;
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
    const auto* pulse = std::get_if<relayops::PulseRelay>(&command);
    ServiceExecution done;
    int answers_due = 1;
    bool pulse_over = pulse == nullptr;
    // The service answers a command whose turn did not come in time itself.
    Clock::time_point deadline =
        Clock::now() + (waits ? wait.longest : Clock::duration::zero()) + kServiceAnswerLimit;
    // Only a pulse has something to cut short; any other latch is the
    // service's to finish.
    int signal_fd = pulse != nullptr && signals != nullptr ? signals->ReadyFd() : -1;
    while (answers_due > 0 || !pulse_over) {
        ServiceClient::Received received = client.Next(deadline, signal_fd);
        if (received.kind == Kind::kSignal) {
            const std::string error =
                client.Send(protocol::CommandRequestLine(relayops::EndPulse{pulse->relay}));
            if (!error.empty()) {
                return Failed(error);
            }
            done.execution.pulse_interrupted_by = signals->Received();
            pulse_over = true;
            ++answers_due;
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
                return Failed("tarnwickd refused the command: " + line.error);
            case protocol::ServiceLine::Kind::kAnswer:
                --answers_due;
                done.execution.byte = line.byte;
                if (!pulse_over) {
                    // Its restore is due when the service says, not when
                    // ctl asked: a newer pulse on the relay may have restarted it.
                    deadline = Clock::now() + line.pulse_left.value_or(pulse->duration) +
                               kServiceAnswerLimit;
                }
                break;
            case protocol::ServiceLine::Kind::kPulseEnded:
                if (pulse != nullptr && line.relay == pulse->relay && !pulse_over) {
                    pulse_over = true;
                    done.execution.byte = line.byte;
                }
                break;
            case protocol::ServiceLine::Kind::kLatch:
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
