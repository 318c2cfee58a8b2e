#include "ctl/remote_commands.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "common/termination_signals.h"
#include "ctl/command_finish.h"
#include "ctl/ctl_program.h"
#include "ctl/remote_service.h"
#include "ctl/remote_status.h"
#include "ctl/service_client.h"
#include "protocol/service_protocol.h"
#include "relayops/command_grammar.h"

namespace ctl {
namespace {

using Clock = std::chrono::steady_clock;

// How often the board is read while a pulse's or a cycle's end is due.
constexpr std::chrono::milliseconds kEndPoll{50};

// A command's answer: the status, a refusal, or the message of a failure.
struct Answered {
    std::optional<RemoteStatus> status;
    std::optional<std::string> refused;
    std::string error;
};

Answered Ask(const HttpClient& client, const RemoteService& service, const char* method,
             std::string_view path, std::string_view body = {}) {
    const HttpAnswer answer = client.Call(service, method, path, body);
    Answered answered;
    if (answer.outcome == kTarnwickHttpAnswered && (answer.status == 409 || answer.status == 403)) {
        answered.refused = ErrorOfAnswer(answer.body);
        return answered;
    }
    if (answer.outcome == kTarnwickHttpAnswered && answer.status == 400) {
        answered.error = "tarnwickd refused the command: " + ErrorOfAnswer(answer.body);
        return answered;
    }
    if (answer.outcome != kTarnwickHttpAnswered || answer.status != 200) {
        answered.error = RequestFailure(service, answer);
        return answered;
    }
    answered.status = ParseRemoteStatus(answer.body);
    if (!answered.status) {
        answered.error = "tarnwickd at " + service.shown + " answered with no status of its own";
    }
    return answered;
}

Answered Send(const HttpClient& client, const RemoteService& service,
              const relayops::Command& command) {
    std::string body = protocol::CommandRequestLine(command);
    body.pop_back();  // the line's "\n"
    return Ask(client, service, "POST", "/api/v1/commands", body);
}

// The relays whose end ctl waits for, and the state they end in: a pulse's
// relay back as it was, a cycle's relays on again.
struct DueEnd {
    std::uint8_t relays = 0;
    std::uint8_t ended_byte = 0;  // their bits once ended
    std::chrono::milliseconds after{0};
};

std::optional<DueEnd> DueEndOf(const relayops::Command& command, const RemoteStatus& answer) {
    if (const auto* pulse = std::get_if<relayops::PulseRelay>(&command)) {
        const std::uint8_t relay = relayops::RelayMask(pulse->relay);
        return DueEnd{relay, static_cast<std::uint8_t>(~answer.byte & relay),
                      answer.pulse_left.value_or(pulse->duration)};
    }
    if (const auto* cycle = std::get_if<relayops::CycleRelays>(&command)) {
        std::chrono::milliseconds longest = cycle->duration.value_or(std::chrono::milliseconds{0});
        for (int relay = 1; !cycle->duration && relay <= relayops::kRelayCount; ++relay) {
            if ((cycle->relays & relayops::RelayMask(relay)) != 0) {
                longest = std::max(longest, answer.cycle_lengths[relay - 1]);
            }
        }
        return DueEnd{cycle->relays, cycle->relays, longest};
    }
    return std::nullopt;
}

// Waits for the end of a pulse or a cycle the service runs, reading the
// board once it is due; on a signal ends it at once instead.
Answered WaitForEnd(const HttpClient& client, const RemoteService& service, const DueEnd& due,
                    common::TerminationSignals& signals, Execution& execution) {
    const Clock::time_point last = Clock::now() + due.after + kServiceAnswerLimit;
    std::optional<int> signal = signals.WaitFor(due.after);
    for (;;) {
        if (signal) {
            execution.pulse_interrupted_by = signal;
            Answered ended;
            for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
                if ((due.relays & relayops::RelayMask(relay)) != 0) {
                    ended = Send(client, service, relayops::EndPulse{relay});
                    if (!ended.status) {
                        return ended;
                    }
                }
            }
            return ended;
        }
        Answered read = Ask(client, service, "GET", "/api/v1/status");
        if (!read.status || (read.status->byte & due.relays) == due.ended_byte ||
            Clock::now() >= last) {
            return read;
        }
        signal = signals.WaitFor(kEndPoll);
    }
}

}  // namespace

int RunRemoteCommand(const HttpClient& client, const RemoteService& service,
                     const Invocation& invocation, std::ostream& out, std::ostream& err) {
    const relayops::Command& command = invocation.command;
    // As on the bench: a latch is the service's once asked for, and a pulse
    // it runs for ctl is ended, not left behind, whichever signal ends ctl.
    std::optional<common::TerminationSignals> signals;
    if (relayops::Changes(command)) {
        signals.emplace(common::TerminationSignals::Set::kEveryEnding);
    }
    Answered answered = Send(client, service, command);
    Execution execution;
    if (answered.refused) {
        execution.refused = answered.refused;
        return Finish(invocation, 0, {}, execution, nullptr, out, err);
    }
    if (answered.status) {
        if (const std::optional<DueEnd> due = DueEndOf(command, *answered.status)) {
            const RemoteStatus started = *answered.status;
            answered = WaitForEnd(client, service, *due, *signals, execution);
            if (answered.refused) {
                // The relay was taken over meanwhile: it is no longer ctl's to end.
                answered.status = started;
            }
        }
    }
    if (!answered.status) {
        err << kProgramName << ": " << answered.error << '\n';
        return kExitPortUnusable;
    }
    execution.byte = answered.status->byte;
    execution.details = answered.status->details;
    return Finish(invocation, answered.status->port_address, answered.status->names, execution,
                  signals ? &*signals : nullptr, out, err);
}

}  // namespace ctl
