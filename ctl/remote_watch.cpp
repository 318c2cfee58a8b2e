/*
 * Follows the service's events over HTTP and prints the relay byte whenever it changes. The HTTP
 * client hands each piece of the body to a callback, which feeds the event reader, which in turn
 * calls the handler that parses and prints. They share locals of one function, and once the stream
 * is over these tell why it ended.
 */
#include "ctl/remote_watch.h"

#include <optional>

#include "common/termination_signals.h"
#include "ctl/event_stream.h"
#include "ctl/remote_service.h"
#include "ctl/remote_status.h"
#include "ctl/watch.h"

namespace ctl {
namespace {

// How much of a body that is no event stream is kept for the message.
constexpr std::size_t kKeptAnswer = 4096;

}  // namespace

std::string RemoteWatch(const HttpClient& client, const RemoteService& service,
                        const Options& options, std::ostream& out) {
    // Nothing to restore: a stop request only ends the stream, at once.
    common::TerminationSignals signals(common::TerminationSignals::Set::kStopRequests);
    // Empty until the first status, so that one is printed whatever its byte; after it, 0x05,
    // 0x05, 0x01 adds up to two lines.
    std::optional<std::uint8_t> shown;
    std::string error;
    std::string head;
    EventStreamReader reader([&](std::string_view name, std::string_view data) {
        if (name != "state" && name != "latch") {
            return true;
        }
        const std::optional<RemoteStatus> status = ParseRemoteStatus(data);
        if (!status) {
            error = "tarnwickd at " + service.shown + " sent a " + std::string(name) +
                    " event without a status of its own";
            return false;
        }
        if (shown && *shown == status->byte) {
            return true;
        }
        shown = status->byte;
        if (options.json) {
            out << relayops::StatusJson(status->port_address, status->byte, status->names) << '\n';
        } else {
            out << WatchLine(status->byte, status->names) << '\n';
        }
        // A reader at the other end of a pipe sees each change as it comes.
        out.flush();
        return static_cast<bool>(out);
    });
    HttpAnswer answer =
        client.Stream(service, "/api/v1/events", signals.ReadyFd(), [&](std::string_view piece) {
            // Fills up to the limit and no further: with 4000 bytes held, a piece of 500 adds 96.
            if (head.size() < kKeptAnswer) {
                head.append(piece.substr(0, kKeptAnswer - head.size()));
            }
            return reader.Feed(piece);
        });
    // These ends come first because a stopped stream has several causes: a handler that gave up
    // has set `error` or found `out` failed, and a stop request shows in `signals`. The last two
    // return an empty message.
    if (!error.empty() || !out || (answer.outcome == kTarnwickHttpStopped && signals.Received())) {
        return error;
    }
    if (answer.outcome == kTarnwickHttpAnswered && answer.status == 200) {
        return "tarnwickd at " + service.shown +
               " ended its event stream: it has stopped or restarted (journalctl -u tarnwickd).";
    }
    // With those causes ruled out, it was the reader itself that gave up, on an overlong line.
    if (answer.outcome == kTarnwickHttpStopped) {
        return "tarnwickd at " + service.shown + " sent a line longer than " +
               std::to_string(EventStreamReader::kLongestLine) +
               " bytes in its event stream, which is none of its events.";
    }
    // The body went to the callback piece by piece, so its kept start is put back for the message.
    answer.body = head;
    return RequestFailure(service, answer);
}

}  // namespace ctl
