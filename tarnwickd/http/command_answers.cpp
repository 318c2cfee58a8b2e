#include <unistd.h>

#include <climits>
#include <nlohmann/json.hpp>

#include "relayops/relay_status.h"
#include "tarnwickd/http/report_routes.h"
#include "tarnwickd/http/router.h"

// The answers the door gives once a command is carried out: the status
// with the board's facts, labgrid's plain values, and errors.
namespace tarnwickd {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kJson = "application/json";

HttpResponse Content(std::string_view type, std::string_view body) {
    return {200, std::string(type), std::string(body), {}};
}

// Adds `members`' keys to the end of the JSON object `object`, which is
// JSON already: spliced in, not read and written again.
void AppendMembers(std::string& object, const Json& members) {
    if (members.empty()) {
        return;
    }
    object.pop_back();
    // A host name's bytes need not be UTF-8.
    object += "," + members.dump(-1, ' ', false, Json::error_handler_t::replace).substr(1);
}

}  // namespace

HttpResponse AnswerCommand(const RoutedCommand& routed, const BoardView& board,
                           std::optional<std::chrono::milliseconds> pulse_left) {
    switch (routed.answer) {
        case RoutedCommand::Answer::kNoContent:
            return {204, "", "", {}};
        case RoutedCommand::Answer::kRelayValue:
            // A group is on when every relay of it is.
            return Content("text/plain", (board.byte & routed.relays) == routed.relays ? "1" : "0");
        case RoutedCommand::Answer::kStatus:
            break;
    }
    std::string status = WithBoardFacts(
        relayops::StatusJson(board.port_address, board.byte, board.profile->names, board.details),
        *board.profile, board.history);
    Json extra = Json::object();
    if (!board.caller.empty()) {
        extra["caller"] = board.caller;
    }
    if (pulse_left) {
        extra["pulse_ms"] = pulse_left->count();
    }
    AppendMembers(status, extra);
    return Content(kJson, status);
}

std::string WithBoardFacts(std::string_view status, const relayops::BoardProfile& profile,
                           const History* history) {
    std::string board = profile.board_name;
    if (board.empty()) {
        char host[HOST_NAME_MAX + 1] = {};
        if (gethostname(host, sizeof host - 1) == 0) {
            board = host;
        }
    }
    Json pulses = Json::array();
    Json cycles = Json::array();
    for (std::size_t relay = 0; relay < profile.rules.size(); ++relay) {
        pulses.push_back(profile.pulse_durations[relay].count());
        cycles.push_back(profile.rules[relay].cycle.count());
    }
    // A client that names a group the way the service does finds it here.
    Json groups = Json::array();
    for (const relayops::RelayGroup& group : profile.groups) {
        Json relays = Json::array();
        for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
            if ((group.relays & relayops::RelayMask(relay)) != 0) {
                relays.push_back(relay);
            }
        }
        groups.push_back(Json{{"name", group.name}, {"relays", std::move(relays)}});
    }
    Json facts{{"board", board},
               {"pulse_lengths_ms", pulses},
               {"cycle_lengths_ms", cycles},
               {"groups", std::move(groups)}};
    if (history) {
        facts["last_switched"] = LastSwitchedJson(*history);
    }
    std::string with_facts(status);
    AppendMembers(with_facts, facts);
    return with_facts;
}

HttpResponse ErrorResponse(unsigned status, std::string_view message) {
    // A message may quote the request, whose bytes need not be UTF-8: the
    // JSON is written with U+FFFD for them rather than throwing.
    return {status,
            std::string(kJson),
            Json{{"error", message}}.dump(-1, ' ', false, Json::error_handler_t::replace),
            {}};
}

}  // namespace tarnwickd
