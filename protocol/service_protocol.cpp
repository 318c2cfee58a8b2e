#include "protocol/service_protocol.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>
#include <vector>

#include "board/port_access.h"
#include "common/utf8_text.h"
#include "protocol/history_request.h"
#include "relayops/command_object.h"
#include "relayops/json_number.h"

namespace protocol {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

struct Refusal {
    std::string error;
};

// `text` with each byte that is not UTF-8 replaced: the library's message
// quotes what it last read, which may end inside a character.
std::string WithValidUtf8(const std::string& text) {
    const std::string quoted = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    return Json::parse(quoted).get<std::string>();
}

// The JSON of a request line, or why it is none; a key twice in one object is
// refused, since which of the two counts would be a guess.
std::variant<Json, Refusal> ReadJson(std::string_view line) {
    if (!common::IsValidUtf8(line)) {
        return Refusal{"the request is not valid UTF-8"};
    }
    // The library reads a NUL byte as the end of the input, and would take
    // whatever follows it for nothing.
    if (line.find('\0') != std::string_view::npos) {
        return Refusal{"the request is not JSON: it holds a NUL byte"};
    }
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated_key;
    const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            open_objects.pop_back();
        } else if (event == Json::parse_event_t::key && !repeated_key &&
                   !open_objects.back().insert(parsed.get<std::string>()).second) {
            repeated_key = parsed.get<std::string>();
        }
        return true;
    };
    Json json;
    try {
        json = Json::parse(line.begin(), line.end(), callback);
    } catch (const Json::exception& error) {
        // "[json.exception.parse_error.101] parse error at ...": the part after
        // the library's tag is what helps.
        std::string what = error.what();
        what.erase(0, std::min(what.size(), what.find("] ") + 2));
        return Refusal{"the request is not JSON: " + WithValidUtf8(what)};
    }
    if (repeated_key) {
        return Refusal{"the request has the key " + Quoted(*repeated_key) + " twice"};
    }
    return json;
}

std::string LineOf(const OrderedJson& json) {
    // Names and errors are checked UTF-8 where they come from; replacing is
    // only the guard that a line always goes out.
    return json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

void AddId(OrderedJson& line, std::string_view id_json) {
    if (id_json.empty()) {
        return;
    }
    OrderedJson id = OrderedJson::parse(id_json, nullptr, false);
    if (!id.is_discarded()) {
        line["id"] = std::move(id);
    }
}

void AddStatus(OrderedJson& line, const BoardState& state) {
    line["port"] = board::PortAddressName(state.port_address);
    line["address"] = state.port_address;
    line["byte"] = state.byte;
    OrderedJson relays = OrderedJson::array();
    OrderedJson names = OrderedJson::array();
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        relays.push_back(relayops::RelayIsOn(state.byte, relay));
        const std::string* name =
            state.names ? &(*state.names)[static_cast<std::size_t>(relay - 1)] : nullptr;
        names.push_back(name && !name->empty() ? OrderedJson(*name) : OrderedJson(nullptr));
    }
    line["relays"] = std::move(relays);
    line["names"] = std::move(names);
    if (state.details == nullptr) {
        return;
    }
    OrderedJson left = OrderedJson::array();
    OrderedJson locks = OrderedJson::array();
    OrderedJson holders = OrderedJson::array();
    for (const relayops::RelayDetail& detail : *state.details) {
        left.push_back(detail.on_left ? OrderedJson(detail.on_left->count())
                                      : OrderedJson(nullptr));
        locks.push_back(detail.lock ? OrderedJson(*detail.lock) : OrderedJson(nullptr));
        holders.push_back(detail.held_by ? OrderedJson(*detail.held_by) : OrderedJson(nullptr));
    }
    line["on_left_ms"] = std::move(left);
    line["locks"] = std::move(locks);
    line["held_by"] = std::move(holders);
}

// A failed request's answer; `flag` ("refused", "forbidden"), when given,
// says why it failed, for clients that tell the cases apart.
std::string FailedLine(std::string_view error, std::string_view id_json, std::string_view flag) {
    OrderedJson line;
    line["ok"] = false;
    AddId(line, id_json);
    line["error"] = error;
    if (!flag.empty()) {
        line[flag] = true;
    }
    return LineOf(line);
}

OrderedJson RelayNumbers(std::uint8_t relays) {
    OrderedJson numbers = OrderedJson::array();
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if ((relays & relayops::RelayMask(relay)) != 0) {
            numbers.push_back(relay);
        }
    }
    return numbers;
}

}  // namespace

ServiceRequestResult ParseServiceRequest(std::string_view line,
                                         const relayops::BoardProfile& profile) {
    ServiceRequestResult result;
    const auto json = ReadJson(line);
    if (const auto* refused = std::get_if<Refusal>(&json)) {
        result.error = refused->error;
        return result;
    }
    const Json& object = std::get<Json>(json);
    std::string id_json;
    if (const auto id = object.find("id"); id != object.end()) {
        // A number the library cannot hold exactly would come back other
        // than it was sent.
        if (id->is_number_float()) {
            result.error =
                "an \"id\" that is a number must be a whole number within 64 bits; send a "
                "string for anything else";
            return result;
        }
        id_json = id->dump();
    }
    // A read of the service's own, which no command of the board's grammar is.
    if (const auto verb = object.find("command"); verb != object.end() && *verb == "history") {
        return ParseHistoryRequest(object, profile, std::move(id_json));
    }
    // How the command waits is the socket's business, not the command's.
    Json command_object = object;
    std::optional<std::chrono::milliseconds> wait;
    bool tell_place = false;
    if (const auto found = object.find("wait_ms"); found != object.end()) {
        const auto ms = relayops::WholeNumber(*found, 0, kLongestQueueWait.count());
        if (!ms) {
            result.error = "\"wait_ms\" takes whole milliseconds from 0 to " +
                           std::to_string(kLongestQueueWait.count());
            result.id_json = std::move(id_json);
            return result;
        }
        wait = std::chrono::milliseconds(*ms);
        command_object.erase("wait_ms");
    }
    if (const auto found = object.find("place"); found != object.end()) {
        if (!found->is_boolean()) {
            result.error = "\"place\" takes true or false";
            result.id_json = std::move(id_json);
            return result;
        }
        tell_place = found->get<bool>();
        command_object.erase("place");
    }
    relayops::ParsedCommand parsed = relayops::ParseCommandObject(command_object, profile);
    if (!parsed.error.empty()) {
        result.error = std::move(parsed.error);
        result.id_json = std::move(id_json);
        return result;
    }
    ServiceRequest& request = result.request.emplace();
    if (parsed.command) {
        request.command = *parsed.command;
    } else {
        request.kind = ServiceRequest::Kind::kWatch;
    }
    request.id_json = std::move(id_json);
    request.wait = wait;
    request.tell_place = tell_place;
    return result;
}

std::string CommandRequestLine(const relayops::Command& command,
                               std::optional<std::chrono::milliseconds> wait, bool tell_place) {
    OrderedJson object = relayops::CommandObject(command);
    if (wait) {
        object["wait_ms"] = wait->count();
    }
    if (tell_place) {
        object["place"] = true;
    }
    return LineOf(object);
}

std::string WatchRequestLine() {
    return LineOf(relayops::VerbObject(*relayops::FindVerb("watch"), {}));
}

std::string HistoryRequestLine(std::optional<int> relay, std::optional<std::size_t> limit) {
    OrderedJson object;
    object["command"] = "history";
    if (relay) {
        object["relay"] = *relay;
    }
    if (limit) {
        object["limit"] = *limit;
    }
    return LineOf(object);
}

std::string AnswerLine(const BoardState& state, std::string_view id_json,
                       std::optional<std::chrono::milliseconds> pulse_left) {
    OrderedJson line;
    line["ok"] = true;
    AddId(line, id_json);
    AddStatus(line, state);
    if (pulse_left) {
        line["pulse_ms"] = pulse_left->count();
    }
    return LineOf(line);
}

std::string ErrorLine(std::string_view error, std::string_view id_json) {
    return FailedLine(error, id_json, {});
}

std::string RefusedLine(std::string_view reason, std::string_view id_json) {
    return FailedLine(reason, id_json, "refused");
}

std::string ForbiddenLine(std::string_view reason, std::string_view id_json) {
    return FailedLine(reason, id_json, "forbidden");
}

std::string HistoryLine(const std::vector<std::string>& entries, std::string_view id_json) {
    OrderedJson head;
    head["ok"] = true;
    AddId(head, id_json);
    // The entries are JSON already: spliced in, not read and written again.
    std::string line = head.dump();
    line.pop_back();
    line += ",\"entries\":[";
    for (std::size_t index = 0; index < entries.size(); ++index) {
        line += (index == 0 ? "" : ",") + entries[index];
    }
    return line + "]}\n";
}

std::string PulseEndedLine(const BoardState& state, int relay) {
    OrderedJson line;
    line["event"] = "pulse-ended";
    line["relay"] = relay;
    AddStatus(line, state);
    return LineOf(line);
}

std::string CycleEndedLine(const BoardState& state, int relay) {
    OrderedJson line;
    line["event"] = "cycle-ended";
    line["relay"] = relay;
    AddStatus(line, state);
    return LineOf(line);
}

std::string MaxOnLine(const BoardState& state, std::uint8_t relays) {
    OrderedJson line;
    line["event"] = "max-on";
    // Not the status fields: their "relays" is each relay's state, the
    // event's names the relays it is about.
    line["relays"] = RelayNumbers(relays);
    line["byte"] = state.byte;
    return LineOf(line);
}

std::string LatchLine(const BoardState& state, const relayops::Latch& latch) {
    OrderedJson line;
    line["event"] = "latch";
    line["before"] = latch.before;
    AddStatus(line, state);
    return LineOf(line);
}

std::string QueuedLine(std::size_t place, std::string_view id_json) {
    OrderedJson line;
    line["event"] = "queued";
    line["place"] = place;
    AddId(line, id_json);
    return LineOf(line);
}

}  // namespace protocol
