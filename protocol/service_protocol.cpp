#include "protocol/service_protocol.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>
#include <vector>

#include "board/port_access.h"
#include "common/utf8_text.h"
#include "relayops/command_object.h"
#include "relayops/json_number.h"
#include "relayops/value_parsers.h"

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
}

std::optional<std::int64_t> NumberAt(const Json& json, std::string_view key, std::int64_t low,
                                     std::int64_t high) {
    const auto found = json.find(key);
    return found == json.end() ? std::nullopt : relayops::WholeNumber(*found, low, high);
}

}  // namespace

ServiceRequestResult ParseServiceRequest(std::string_view line, const relayops::RelayNames& names) {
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
    relayops::ParsedCommand parsed = relayops::ParseCommandObject(command_object, names);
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
    OrderedJson line;
    line["ok"] = false;
    AddId(line, id_json);
    line["error"] = error;
    return LineOf(line);
}

std::string PulseEndedLine(const BoardState& state, int relay) {
    OrderedJson line;
    line["event"] = "pulse-ended";
    line["relay"] = relay;
    AddStatus(line, state);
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

std::optional<ServiceLine> ParseServiceLine(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    Json json;
    try {
        json = Json::parse(line.begin(), line.end(), nullptr, false);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (!json.is_object()) {
        return std::nullopt;
    }
    ServiceLine parsed;
    const std::optional<std::int64_t> byte = NumberAt(json, "byte", 0, 0xFF);
    parsed.byte = static_cast<std::uint8_t>(byte.value_or(0));
    const auto event = json.find("event");
    if (event != json.end()) {
        const std::optional<std::int64_t> relay = NumberAt(json, "relay", 1, relayops::kRelayCount);
        const std::optional<std::int64_t> before = NumberAt(json, "before", 0, 0xFF);
        if (*event == "pulse-ended" && relay && byte) {
            parsed.kind = ServiceLine::Kind::kPulseEnded;
            parsed.relay = static_cast<int>(*relay);
            return parsed;
        }
        if (*event == "queued") {
            const std::optional<std::int64_t> place =
                NumberAt(json, "place", 1, std::numeric_limits<std::int32_t>::max());
            if (!place) {
                return std::nullopt;
            }
            parsed.kind = ServiceLine::Kind::kQueued;
            parsed.place = static_cast<std::size_t>(*place);
            return parsed;
        }
        if (*event == "latch" && before && byte) {
            parsed.kind = ServiceLine::Kind::kLatch;
            parsed.before = static_cast<std::uint8_t>(*before);
            return parsed;
        }
        return std::nullopt;
    }
    const auto ok = json.find("ok");
    if (ok == json.end() || !ok->is_boolean()) {
        return std::nullopt;
    }
    if (!ok->get<bool>()) {
        const auto error = json.find("error");
        if (error == json.end() || !error->is_string()) {
            return std::nullopt;
        }
        parsed.kind = ServiceLine::Kind::kError;
        parsed.error = error->get<std::string>();
        return parsed;
    }
    if (!byte) {
        return std::nullopt;
    }
    if (json.contains("pulse_ms")) {
        const std::optional<std::int64_t> left =
            NumberAt(json, "pulse_ms", 0, relayops::kLongestDuration.count());
        if (!left) {
            return std::nullopt;
        }
        parsed.pulse_left = std::chrono::milliseconds(*left);
    }
    return parsed;
}

}  // namespace protocol
