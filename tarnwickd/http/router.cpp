/*
 * Turns one HTTP request into a Route: a finished response, a command for the executor, or a
 * marker for something to be read or streamed. RouteRequest chooses by path and leaves what lies
 * under /api/v1/ to ApiRoute. State changes pass through Change, which checks the method, then the
 * headers, and only then lets the body be parsed. The older routes' JSON bodies are rewritten as
 * command objects and end in CommandFrom, so that one grammar judges their values, while
 * LabgridSwitch builds its command directly. Nothing here switches a relay or keeps state between
 * requests; a refusal travels back as an HttpResponse inside the variant.
 */
#include "tarnwickd/http/router.h"

#include <unistd.h>

#include <bit>
#include <climits>
#include <nlohmann/json.hpp>

#include "common/ascii_text.h"
#include "protocol/service_protocol.h"
#include "relayops/relay_resolver.h"
#include "tarnwickd/http/report_routes.h"
#include "tarnwickd/http/web_assets.h"

namespace tarnwickd {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kJson = "application/json";
// The closing slash is part of the prefix: ApiRoute cuts off exactly this many characters, and a
// bare "/api/v1" ends in the 404 of RouteRequest.
constexpr std::string_view kApi = "/api/v1/";

// HTTP wants an Allow header with every 405, so the list goes there as well as into the text.
HttpResponse MethodNotAllowed(std::string_view allow) {
    HttpResponse response =
        ErrorResponse(405, "method not allowed here; allowed: " + std::string(allow));
    response.headers.emplace_back("Allow", std::string(allow));
    return response;
}

HttpResponse Content(std::string_view type, std::string_view body) {
    return {200, std::string(type), std::string(body), {}};
}

// The media type without its parameters, such as "; charset=utf-8".
std::string_view MediaType(std::string_view content_type) {
    // Without a ';' find gives npos and substr keeps the whole value. "application/json ;
    // charset=utf-8" leaves "application/json " with a blank at its end, hence the trimming.
    return common::TrimmedBlanks(content_type.substr(0, content_type.find(';')));
}

// The Origin a browser sends for a page of this service.
bool IsOwnOrigin(const HttpRequest& request) {
    // With no Host there is nothing to compare the Origin with, so it counts as foreign and the
    // change is refused.
    if (!request.host) {
        return false;
    }
    const std::string own =
        std::string(request.tls ? "https://" : "http://") + std::string(*request.host);
    // The origin is dereferenced unchecked: the caller must have seen that it is there, as
    // RefusedChange does before it calls.
    return common::EqualIgnoringAsciiCase(*request.origin, own);
}

// What is wrong with the headers of a state change; nothing when it may go on.
std::optional<HttpResponse> RefusedChange(const HttpRequest& request, std::string_view wanted_type,
                                          bool type_optional) {
    // Only an Origin that is present and different is refused. Clients other than browsers usually
    // send none and pass, while the "null" a browser sends for an opaque origin matches no host
    // and gets the 403.
    if (request.origin && !IsOwnOrigin(request)) {
        return ErrorResponse(403, "a page of another origin may not change relays");
    }
    if (!request.content_type) {
        // The option excuses a missing header only; a Content-Type that is present but wrong still
        // gets the 415 below.
        if (type_optional) {
            return std::nullopt;
        }
        return ErrorResponse(415, "the body must be " + std::string(wanted_type));
    }
    if (!common::EqualIgnoringAsciiCase(MediaType(*request.content_type), wanted_type)) {
        return ErrorResponse(415, "the body must be " + std::string(wanted_type) + ", not " +
                                      std::string(*request.content_type));
    }
    if (request.body.size() > kLargestRequestBody) {
        return ErrorResponse(413, "the body is larger than 4 KiB");
    }
    return std::nullopt;
}

// The body as a JSON object with only the `allowed` keys, or the 400.
std::variant<Json, HttpResponse> JsonObject(std::string_view body,
                                            std::initializer_list<std::string_view> allowed) {
    // The false turns exceptions off: malformed text comes back as a discarded value, which the
    // next test catches. An empty body counts as malformed too, so routes that allow one pass "{}"
    // instead.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return ErrorResponse(400, "the body is not a JSON object");
    }
    for (const auto& item : parsed.items()) {
        // The rewrites copy only the keys they know, so a misspelled one would vanish unnoticed. A
        // pulse sent with {"mss":500} would then run for the profile's length instead of failing.
        if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) {
            return ErrorResponse(400, "unknown key '" + item.key() + "'");
        }
    }
    return parsed;
}

// A command object of the control socket's, read by its grammar, as the
// command or the 400.
Route CommandFrom(std::string_view body, const relayops::BoardProfile& profile) {
    const protocol::ServiceRequestResult parsed = protocol::ParseServiceRequest(body, profile);
    if (!parsed.request) {
        return ErrorResponse(400, parsed.error);
    }
    // The grammar also accepts requests that are no commands for the executor. They are turned
    // away here, before `command` is read below.
    if (parsed.request->kind == protocol::ServiceRequest::Kind::kWatch) {
        return ErrorResponse(
            400, "\"watch\" is not served here: GET /api/v1/events follows the latches");
    }
    if (parsed.request->kind == protocol::ServiceRequest::Kind::kHistory) {
        return ErrorResponse(400, "\"history\" is not served here: GET /api/v1/history has it");
    }
    // get_if gives null for every other kind of command, so the lease is asked of holds alone.
    const auto* hold = std::get_if<relayops::HoldRelays>(&parsed.request->command);
    if (hold && !hold->lease) {
        // A socket's hold ends when its client hangs up; an HTTP client's
        // going is never seen, so only a lease ends its hold.
        return ErrorResponse(400,
                             "a hold over HTTP needs \"lease_ms\": the service cannot see an HTTP "
                             "client go, so the hold lapses unless it is held again within it");
    }
    return RoutedCommand{parsed.request->command};
}

// The older routes' bodies, each written as the command object it stands for.
template <class Rewrite>
Route Adapted(std::string_view body, std::initializer_list<std::string_view> allowed,
              const relayops::BoardProfile& profile, Rewrite rewrite) {
    // Two steps can refuse before the grammar does: JsonObject for the body's shape and keys, then
    // `rewrite` for what only that route knows. Types and ranges of the values are otherwise left
    // to CommandFrom, which takes text, hence the dump.
    auto object = JsonObject(body, allowed);
    if (auto* error = std::get_if<HttpResponse>(&object)) {
        return *error;
    }
    std::variant<Json, HttpResponse> command = rewrite(std::get<Json>(object));
    if (auto* error = std::get_if<HttpResponse>(&command)) {
        return *error;
    }
    return CommandFrom(std::get<Json>(command).dump(), profile);
}

Route SwitchRelaysFrom(std::string_view body, const relayops::BoardProfile& profile) {
    return Adapted(body, {"action", "relays"}, profile,
                   [](const Json& json) -> std::variant<Json, HttpResponse> {
                       const Json action = json.value("action", Json());
                       // The action becomes the command's name, so it must be held to these three;
                       // otherwise {"action":"all"} would reach a different command through this
                       // route. A missing action is null here, equals none of them and is refused
                       // as well.
                       if (action != "on" && action != "off" && action != "toggle") {
                           return ErrorResponse(400,
                                                "\"action\" must be \"on\", \"off\" or \"toggle\"");
                       }
                       // A missing "relays" goes on as null, for the grammar to judge. nlohmann
                       // reads a list of pairs that each begin with a string as an object, not as
                       // an array.
                       return Json{{"command", action}, {"relays", json.value("relays", Json())}};
                   });
}

Route SetByteFrom(std::string_view body, const relayops::BoardProfile& profile) {
    return Adapted(body, {"byte"}, profile,
                   [](const Json& json) -> std::variant<Json, HttpResponse> {
                       // A missing "byte" is not replaced by a number: it goes on as null, so that
                       // a forgotten key is not taken for a value of 0.
                       return Json{{"command", "set"}, {"byte", json.value("byte", Json())}};
                   });
}

Route SwitchAllFrom(std::string_view body, const relayops::BoardProfile& profile) {
    return Adapted(body, {"on"}, profile, [](const Json& json) -> std::variant<Json, HttpResponse> {
        return Json{{"command", "all"}, {"on", json.value("on", Json())}};
    });
}

// `relay` must be 1 to 8, since it indexes the profile's lengths from 0; RelayInPath yields no
// other number.
Route PulseFrom(std::string_view body, int relay, const relayops::BoardProfile& profile) {
    // An empty body takes the board profile's length for the relay.
    return Adapted(
        body.empty() ? "{}" : body, {"ms"}, profile,
        [&](const Json& json) -> std::variant<Json, HttpResponse> {
            // The default stands in for an absent key only. An "ms" that is there, even as null,
            // goes to the grammar unchanged.
            const Json ms = json.value(
                "ms", Json(profile.pulse_durations[static_cast<std::size_t>(relay - 1)].count()));
            return Json{{"command", "pulse"}, {"relay", relay}, {"ms", ms}};
        });
}

// The relays of `relays`, a mask, as the grammar's list of numbers.
Json RelayNumbers(std::uint8_t relays) {
    // Made an array at once, because a default Json is null and an empty mask would otherwise not
    // give []. Bit 0 is relay 1, so the mask 0x05 gives [1,3].
    Json numbers = Json::array();
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if ((relays & relayops::RelayMask(relay)) != 0) {
            numbers.push_back(relay);
        }
    }
    return numbers;
}

Route CycleFrom(std::string_view body, std::uint8_t relays, const relayops::BoardProfile& profile) {
    // Without "ms" each relay stays off for the profile's cycle length.
    return Adapted(body.empty() ? "{}" : body, {"ms"}, profile,
                   [&](const Json& json) -> std::variant<Json, HttpResponse> {
                       // The relays go in as a list even when there is one. Unlike a pulse, the
                       // profile's length is not filled in here: the mask may cover several
                       // relays, and one "ms" could not hold a length for each.
                       Json command{{"command", "cycle"}, {"relay", RelayNumbers(relays)}};
                       if (json.contains("ms")) {
                           command["ms"] = json["ms"];
                       }
                       return command;
                   });
}

// labgrid's PUT: `0` or `1`, with the line end a shell's echo leaves.
Route LabgridSwitch(std::string_view body, std::uint8_t relays) {
    // Only one newline is dropped: "1\n" is accepted, while "1\r\n" leaves "1\r" and gets the 400.
    if (body.ends_with('\n')) {
        body.remove_suffix(1);
    }
    if (body != "0" && body != "1") {
        return ErrorResponse(400, "the body must be 0 or 1");
    }
    // `relays` may be a group's mask, so a single PUT can switch several relays to the same state.
    return RoutedCommand{
        relayops::SwitchRelays{
            body == "1" ? relayops::RelaySwitch::kOn : relayops::RelaySwitch::kOff, relays},
        RoutedCommand::Answer::kNoContent};
}

// The relays a path segment names, by number, by a relay's name or a
// group's in the profile, or the 400.
std::variant<std::uint8_t, HttpResponse> RelaysInPath(std::string_view segment,
                                                      const relayops::BoardProfile& profile) {
    if (const std::optional<std::uint8_t> relays = relayops::ResolveRelays(segment, profile)) {
        return *relays;
    }
    return ErrorResponse(400,
                         "'" + std::string(segment) +
                             "' is not a relay number 1 to 8, nor a relay's or a group's name" +
                             relayops::NamedRelaysAndGroups(profile, '\''));
}

// The one relay a path segment names (a group of one is that relay), or the 400.
std::variant<int, HttpResponse> RelayInPath(std::string_view segment,
                                            const relayops::BoardProfile& profile) {
    const auto relays = RelaysInPath(segment, profile);
    if (const auto* error = std::get_if<HttpResponse>(&relays)) {
        return *error;
    }
    const std::uint8_t mask = std::get<std::uint8_t>(relays);
    // A group's name can resolve to several bits. For one bit the count of zeros below it plus 1
    // is the relay: 0x04 has two and gives 3, while 0x06 has two bits set and is refused.
    if (std::popcount(mask) != 1) {
        return ErrorResponse(400, "a pulse switches one relay; '" + std::string(segment) +
                                      "' is the group of relays " + relayops::RelayList(mask));
    }
    return std::countr_zero(mask) + 1;
}

// HEAD is routed just like GET. Methods are compared exactly, with regard to case.
bool IsRead(std::string_view method) {
    return method == "GET" || method == "HEAD";
}

// `path` split as prefix, one segment, suffix, such as /relay/3/value.
std::optional<std::string_view> Between(std::string_view path, std::string_view prefix,
                                        std::string_view suffix) {
    // The length test keeps the segment from being empty and the prefix from overlapping the
    // suffix. "/relay/value" passes both other tests by sharing its middle slash, but its 12
    // characters are fewer than 7 + 6, and the subtraction below would wrap around.
    if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) ||
        !path.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view middle =
        path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    // A slash left in the middle means more than one segment: "/relay/1/2/value" gives "1/2" and
    // is no match, whereas "/relay/3/value" gives "3".
    if (middle.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return middle;
}

// A state change at `path` by `method` only, with its body read by `parse`.
template <class Parse>
Route Change(const HttpRequest& request, std::string_view method, std::string_view wanted_type,
             bool type_optional, Parse parse) {
    // The order decides which error a client sees: 405 before the header errors, and those before
    // what `parse` finds in the path or body.
    if (request.method != method) {
        return MethodNotAllowed(method);
    }
    if (auto refused = RefusedChange(request, wanted_type, type_optional)) {
        return *refused;
    }
    return parse();
}

// The path must begin with kApi, which RouteRequest has checked; the substr below relies on it.
Route ApiRoute(const HttpRequest& request, const relayops::BoardProfile& profile) {
    const std::string_view path = request.path.substr(kApi.size());
    // The route is built before the method is looked at, but the method's error wins: a POST to
    // history with a bad query gets 405, not 400.
    const auto read = [&](Route route) -> Route {
        if (!IsRead(request.method)) {
            return MethodNotAllowed("GET, HEAD");
        }
        return route;
    };
    if (path == "openapi.json") {
        return read(Content(kJson, OpenApiJson()));
    }
    if (path == "status") {
        return read(RoutedCommand{relayops::ReadStatus{}});
    }
    if (path == "history") {
        return read(HistoryQuery(request.query, profile));
    }
    if (path == "health") {
        return read(ReadHealth{});
    }
    if (path == "events") {
        // Here HEAD is refused along with the rest, unlike at the other reads, so `read` is not
        // used.
        if (request.method != "GET") {
            return MethodNotAllowed("GET");
        }
        return OpenEventStream{};
    }
    if (path == "commands") {
        return Change(request, "POST", kJson, false,
                      [&] { return CommandFrom(request.body, profile); });
    }
    if (path == "relays") {
        return Change(request, "POST", kJson, false,
                      [&] { return SwitchRelaysFrom(request.body, profile); });
    }
    if (path == "byte") {
        return Change(request, "PUT", kJson, false,
                      [&] { return SetByteFrom(request.body, profile); });
    }
    if (path == "all") {
        return Change(request, "POST", kJson, false,
                      [&] { return SwitchAllFrom(request.body, profile); });
    }
    // Matched against the whole request path, hence the prefix written out. A POST without a body
    // needs no Content-Type, but one with a body and no type gets 415. The segment is resolved
    // inside the lambda, so a refused request never gets that far.
    if (const auto segment = Between(request.path, "/api/v1/relays/", "/pulse")) {
        return Change(request, "POST", kJson, request.body.empty(), [&]() -> Route {
            const auto relay = RelayInPath(*segment, profile);
            if (const auto* error = std::get_if<HttpResponse>(&relay)) {
                return *error;
            }
            return PulseFrom(request.body, std::get<int>(relay), profile);
        });
    }
    // Takes a group as well as a single relay, which is why it calls RelaysInPath where the pulse
    // needs RelayInPath.
    if (const auto segment = Between(request.path, "/api/v1/relays/", "/cycle")) {
        return Change(request, "POST", kJson, request.body.empty(), [&]() -> Route {
            const auto relays = RelaysInPath(*segment, profile);
            if (const auto* error = std::get_if<HttpResponse>(&relays)) {
                return *error;
            }
            return CycleFrom(request.body, std::get<std::uint8_t>(relays), profile);
        });
    }
    return ErrorResponse(404, "no such resource: " + std::string(request.path));
}

}  // namespace

Route RouteRequest(const HttpRequest& request, const relayops::BoardProfile& profile) {
    if (request.path == "/" || request.path == "/index.html") {
        if (!IsRead(request.method)) {
            return MethodNotAllowed("GET, HEAD");
        }
        return Content("text/html; charset=utf-8", PanelHtml());
    }
    if (request.path.starts_with(kApi)) {
        return ApiRoute(request, profile);
    }
    if (request.path == "/metrics") {
        if (!IsRead(request.method)) {
            return MethodNotAllowed("GET, HEAD");
        }
        return ReadMetrics{};
    }
    if (const auto segment = Between(request.path, "/relay/", "/value")) {
        // Resolved once for reading and writing, but its error is held back: a DELETE on an
        // unknown relay gets 405, and a PUT from a foreign origin 403, before the name is
        // complained of.
        const auto relays = RelaysInPath(*segment, profile);
        if (IsRead(request.method)) {
            if (const auto* error = std::get_if<HttpResponse>(&relays)) {
                return *error;
            }
            // The command reads the whole status; the mask goes along so that the answer can be
            // reduced to these relays.
            return RoutedCommand{relayops::ReadStatus{}, RoutedCommand::Answer::kRelayValue,
                                 std::get<std::uint8_t>(relays)};
        }
        // Change would refuse other methods too, but its Allow would name PUT alone and leave out
        // the reads served at this path.
        if (request.method != "PUT") {
            return MethodNotAllowed("GET, HEAD, PUT");
        }
        // labgrid's client sends its `0` or `1` with no Content-Type at all.
        return Change(request, "PUT", "text/plain", true, [&]() -> Route {
            if (const auto* error = std::get_if<HttpResponse>(&relays)) {
                return *error;
            }
            return LabgridSwitch(request.body, std::get<std::uint8_t>(relays));
        });
    }
    return ErrorResponse(404, "no such resource: " + std::string(request.path));
}

}  // namespace tarnwickd
