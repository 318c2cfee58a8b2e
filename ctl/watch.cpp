/*
 * Follows the board through the control socket: asks to be told of latches, then prints the first
 * answer and every latch that changes the byte. The byte last shown steers the loop. While there
 * is none, the service must answer within a limit and a closed socket counts as no answer;
 * afterwards the wait is open-ended.
 */
#include "ctl/watch.h"

#include <cstdio>

#include "board/port_access.h"
#include "common/termination_signals.h"
#include "protocol/service_protocol.h"

namespace ctl {
namespace {

using Kind = ServiceClient::Received::Kind;

void PrintState(std::ostream& out, const Options& options, std::uint8_t byte,
                const relayops::RelayNames& names) {
    if (options.json) {
        out << relayops::StatusJson(options.port_address, byte, names) << '\n';
    } else {
        out << WatchLine(byte, names) << '\n';
    }
    // A reader at the other end of a pipe sees each change as it comes.
    out.flush();
}

}  // namespace

// With relay 3 named "Bench PSU", 0x05 grows from "0x05 on:" through " 1" to ", 3 (Bench PSU)".
std::string WatchLine(std::uint8_t byte, const relayops::RelayNames& names) {
    char head[16];
    std::snprintf(head, sizeof head, "0x%02X on:", static_cast<unsigned>(byte));
    std::string line = head;
    // A blank before the first relay, a comma before the later ones.
    std::string_view separator = " ";
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if (!relayops::RelayIsOn(byte, relay)) {
            continue;
        }
        line += std::string(separator) + std::to_string(relay);
        const std::string& name = names[static_cast<std::size_t>(relay - 1)];
        if (!name.empty()) {
            line += " (" + name + ")";
        }
        separator = ", ";
    }
    // For byte 0 the loop added nothing, so the line still ends at "on:".
    return byte == 0 ? line + " none" : line;
}

WatchEnd Watch(ServiceClient& client, const Options& options, const relayops::RelayNames& names,
               std::ostream& out) {
    // Nothing to restore: a stop request only ends the loop, at once.
    common::TerminationSignals signals(common::TerminationSignals::Set::kStopRequests);
    if (std::string error = client.Send(protocol::WatchRequestLine()); !error.empty()) {
        return {false, std::move(error)};
    }
    // Times the wait for the first answer and is lifted once that is shown.
    std::optional<ServiceClient::Clock::time_point> deadline =
        ServiceClient::Clock::now() + kServiceAnswerLimit;
    std::optional<std::uint8_t> shown;
    // A failed write in PrintState ends the loop here, and the result then has neither `stopped`
    // nor an error set.
    while (out) {
        ServiceClient::Received received = client.Next(deadline, signals.ReadyFd());
        switch (received.kind) {
            case Kind::kSignal:
                return {true, {}};
            case Kind::kClosed:
                // The client's own message says the socket closed before an answer, which no
                // longer holds once a state has been shown.
                if (shown) {
                    return {false, "tarnwickd stopped serving the port at " +
                                       board::PortAddressName(options.port_address) +
                                       ": its control socket " + client.Path() +
                                       " closed. See its log (journalctl -u tarnwickd)."};
                }
                return {false, std::move(received.error)};
            case Kind::kTimedOut:
            case Kind::kFailed:
                return {false, std::move(received.error)};
            case Kind::kLine:
                break;
        }
        const protocol::ServiceLine& line = received.line;
        if (line.kind == protocol::ServiceLine::Kind::kError) {
            return {false, "tarnwickd refused to be watched: " + line.error};
        }
        // A latch that arrives before the first answer is passed over, as is a further answer
        // later on. Answer 0x01, latch 0x01, latch 0x05 prints two lines.
        const bool first = !shown && line.kind == protocol::ServiceLine::Kind::kAnswer;
        const bool change =
            shown && line.kind == protocol::ServiceLine::Kind::kLatch && line.byte != *shown;
        if (first || change) {
            // Events wait for no answer: the watch has no end to time.
            deadline.reset();
            shown = line.byte;
            PrintState(out, options, line.byte, names);
        }
    }
    return {false, {}};
}

}  // namespace ctl
