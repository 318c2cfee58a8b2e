#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "relayops/board_profile.h"
#include "relayops/command.h"
#include "relayops/relay_status.h"
#include "tarnwickd/history.h"

namespace tarnwickd {

// The largest request body; a command needs a few dozen bytes.
inline constexpr std::size_t kLargestRequestBody = 4096;

// What the router needs of one request; the header values are nullopt when
// the header is absent.
struct HttpRequest {
    std::string_view method = {};
    std::string_view path = {};  // without the query
    std::optional<std::string_view> content_type = {};
    std::optional<std::string_view> origin = {};
    std::optional<std::string_view> host = {};
    std::string_view body = {};
    bool tls = false;
    // The query's arguments, decoded, in their order.
    std::vector<std::pair<std::string_view, std::string_view>> query = {};
};

struct HttpResponse {
    unsigned status = 200;
    std::string content_type;  // empty with no body
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A command for the executor, and how its outcome is answered.
struct RoutedCommand {
    enum class Answer {
        kStatus,      // the status JSON
        kNoContent,   // 204, labgrid's PUT
        kRelayValue,  // `0` or `1` as text, labgrid's GET
    };
    relayops::Command command;
    Answer answer = Answer::kStatus;
    std::uint8_t relays = 0;  // with kRelayValue: a relay or a group's, a mask
};

// The request opens the event stream.
struct OpenEventStream {};

// The request reads what the door serves of the service: the history's
// newest entries, the metrics, the health.
struct ReadHistory {
    std::uint8_t relays = 0xFF;  // a mask: the entries naming one of them
    std::size_t limit = 100;
};
struct ReadMetrics {};
struct ReadHealth {};

using Route = std::variant<HttpResponse, RoutedCommand, OpenEventStream, ReadHistory, ReadMetrics,
                           ReadHealth>;

// Turns one request, already let in by the credentials, into an answer, a
// command or the event stream. POST /api/v1/commands takes the control
// socket's command objects; the older routes are written as those objects
// and read by the same grammar. A relay is its number or its name in
// `profile`, in a path as in a body, and a group's name stands for its
// relays wherever more than one may be switched. A hold must carry a lease:
// the door cannot see an HTTP client go. Nothing that is asked for with GET or
// HEAD changes a relay; a request that does must carry a body of the right
// Content-Type (JSON under /api/v1/, text or none for labgrid's PUT) and, when
// it has an Origin, the one of this service, so that a page of another site
// cannot switch relays through a logged-in browser.
Route RouteRequest(const HttpRequest& request, const relayops::BoardProfile& profile);

// The board after a command, as the answers show it.
struct BoardView {
    std::int32_t port_address = 0;
    std::uint8_t byte = 0;
    // Its names, its name and its pulse and cycle lengths.
    const relayops::BoardProfile* profile = nullptr;
    const relayops::RelayDetails* details = nullptr;
    // The request's caller as holds name it ("http user ops from 192.0.2.7"),
    // so that a client can tell its own holds from another's.
    std::string_view caller = {};
    const History* history = nullptr;  // who switched each relay last
};

// The answer to `routed` once the executor carried it out; a pulse's adds
// the time left until its restore. A status carries the details and the
// caller.
HttpResponse AnswerCommand(const RoutedCommand& routed, const BoardView& board,
                           std::optional<std::chrono::milliseconds> pulse_left);

// `status`, a status JSON object, with what the profile says of the board:
// "board", its name (the host name when the profile gives none), and
// "pulse_lengths_ms" and "cycle_lengths_ms", each relay's. A pulse's answer
// already has "pulse_ms", the time left, hence the longer names. With a
// history, "last_switched" too: each relay's last change, or null.
std::string WithBoardFacts(std::string_view status, const relayops::BoardProfile& profile,
                           const History* history = nullptr);

// {"error":"..."} with `status`.
HttpResponse ErrorResponse(unsigned status, std::string_view message);

}  // namespace tarnwickd
