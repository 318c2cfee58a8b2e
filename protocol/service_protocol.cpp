#include "protocol/service_protocol.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>
#include <vector>

#include "board/port_access.h"
#include "common/overloaded.h"
#include "common/utf8_text.h"
#include "relayops/value_parsers.h"

namespace protocol {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

enum class Verb { kStatus, kOn, kOff, kToggle, kSet, kAll, kPulse, kEndPulse, kWatch };

// A command's name on the wire and the keys it takes besides "command" and
// "id" (an empty key is none).
struct VerbEntry {
    std::string_view name;
    Verb verb;
    std::array<std::string_view, 2> keys;
};

constexpr VerbEntry kVerbs[] = {
    {"status", Verb::kStatus, {}},
    {"on", Verb::kOn, {"relays"}},
    {"off", Verb::kOff, {"relays"}},
    {"toggle", Verb::kToggle, {"relays"}},
    {"set", Verb::kSet, {"byte"}},
    {"all", Verb::kAll, {"on"}},
    {"pulse", Verb::kPulse, {"relay", "ms"}},
    {"end-pulse", Verb::kEndPulse, {"relay"}},
    {"watch", Verb::kWatch, {}},
};

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// What a key's value must be, as the client is told.
std::string Expected(std::string_view key) {
    if (key == "relays") {
        return "a list of relay numbers 1 to 8, such as [1,3]";
    }
    if (key == "relay") {
        return "a relay number, 1 to 8";
    }
    if (key == "byte") {
        return "a whole number from 0 to 255";
    }
    if (key == "ms") {
        return "a whole number of milliseconds from 1 to " +
               std::to_string(relayops::kLongestDuration.count());
    }
    return "true or false";
}

// What a value is, for "..., not 9" and "..., not a string".
std::string Described(const Json& value) {
    if (value.is_number()) {
        return value.dump();
    }
    if (value.is_array()) {
        return value.empty() ? "an empty list" : "a list holding " + value.dump();
    }
    if (value.is_null()) {
        return "null";
    }
    const std::string type = value.type_name();
    return (type == "object" || type == "array" ? "an " : "a ") + type;
}

std::string WrongValue(std::string_view key, const Json& value) {
    return Quoted(key) + " must be " + Expected(key) + ", not " + Described(value);
}

// A whole number from `low` to `high`; nothing for anything else, 1.0 included.
std::optional<std::int64_t> WholeNumber(const Json& value, std::int64_t low, std::int64_t high) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(high) &&
            static_cast<std::int64_t>(number) >= low) {
            return static_cast<std::int64_t>(number);
        }
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= low && number <= high) {
            return number;
        }
    }
    return std::nullopt;
}

struct Refusal {
    std::string error;
};

// The relays of an "on", "off" or "toggle" as a mask.
std::variant<std::uint8_t, Refusal> RelayMaskOf(const Json& relays) {
    if (!relays.is_array() || relays.empty()) {
        return Refusal{WrongValue("relays", relays)};
    }
    std::uint8_t mask = 0;
    for (const Json& relay : relays) {
        const std::optional<std::int64_t> number = WholeNumber(relay, 1, relayops::kRelayCount);
        if (!number) {
            return Refusal{Quoted("relays") + " must be " + Expected("relays") + ", not " +
                           Described(relays) + " (" + Described(relay) + " is no relay)"};
        }
        mask = static_cast<std::uint8_t>(mask | relayops::RelayMask(static_cast<int>(*number)));
    }
    return mask;
}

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

std::variant<ServiceRequest, Refusal> ReadRequest(const Json& json) {
    ServiceRequest request;
    const auto command = json.find("command");
    if (command == json.end()) {
        return Refusal{"the request has no \"command\", such as {\"command\":\"status\"}"};
    }
    if (!command->is_string()) {
        return Refusal{"\"command\" must be a string, not " + Described(*command)};
    }
    const std::string name = command->get<std::string>();
    const auto entry = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                    [&](const VerbEntry& verb) { return verb.name == name; });
    if (entry == std::end(kVerbs)) {
        return Refusal{"unknown command " + Quoted(name) +
                       " (status, on, off, toggle, set, all, pulse, end-pulse or watch)"};
    }
    for (const auto& [key, value] : json.items()) {
        // An empty key in the request must not match an unused slot.
        if (key == "command" || key == "id" ||
            (!key.empty() &&
             std::find(entry->keys.begin(), entry->keys.end(), key) != entry->keys.end())) {
            continue;
        }
        std::string takes;
        for (const std::string_view known : entry->keys) {
            if (!known.empty()) {
                takes += (takes.empty() ? "" : " and ") + Quoted(known);
            }
        }
        return Refusal{"unknown key " + Quoted(key) + " for " + Quoted(name) + ", which takes " +
                       (takes.empty() ? "none" : takes)};
    }
    for (const std::string_view key : entry->keys) {
        if (!key.empty() && !json.contains(key)) {
            return Refusal{Quoted(name) + " needs " + Quoted(key) + ", " + Expected(key)};
        }
    }
    const auto number = [&](std::string_view key, std::int64_t low,
                            std::int64_t high) -> std::variant<std::int64_t, Refusal> {
        const Json& value = json.at(key);
        if (const std::optional<std::int64_t> whole = WholeNumber(value, low, high)) {
            return *whole;
        }
        return Refusal{WrongValue(key, value)};
    };
    const auto how = [](Verb verb) {
        return verb == Verb::kOn    ? relayops::RelaySwitch::kOn
               : verb == Verb::kOff ? relayops::RelaySwitch::kOff
                                    : relayops::RelaySwitch::kToggle;
    };
    switch (entry->verb) {
        case Verb::kStatus:
            request.command = relayops::ReadStatus{};
            break;
        case Verb::kOn:
        case Verb::kOff:
        case Verb::kToggle: {
            const auto mask = RelayMaskOf(json.at("relays"));
            if (const auto* refused = std::get_if<Refusal>(&mask)) {
                return *refused;
            }
            request.command =
                relayops::SwitchRelays{how(entry->verb), std::get<std::uint8_t>(mask)};
            break;
        }
        case Verb::kSet: {
            const auto byte = number("byte", 0, 0xFF);
            if (const auto* refused = std::get_if<Refusal>(&byte)) {
                return *refused;
            }
            request.command =
                relayops::SetByte{static_cast<std::uint8_t>(std::get<std::int64_t>(byte))};
            break;
        }
        case Verb::kAll: {
            const Json& on = json.at("on");
            if (!on.is_boolean()) {
                return Refusal{WrongValue("on", on)};
            }
            request.command = relayops::SwitchAll{on.get<bool>()};
            break;
        }
        case Verb::kPulse:
        case Verb::kEndPulse: {
            const auto relay = number("relay", 1, relayops::kRelayCount);
            if (const auto* refused = std::get_if<Refusal>(&relay)) {
                return *refused;
            }
            const int which = static_cast<int>(std::get<std::int64_t>(relay));
            if (entry->verb == Verb::kEndPulse) {
                request.command = relayops::EndPulse{which};
                break;
            }
            const auto ms = number("ms", 1, relayops::kLongestDuration.count());
            if (const auto* refused = std::get_if<Refusal>(&ms)) {
                return *refused;
            }
            request.command =
                relayops::PulseRelay{which, std::chrono::milliseconds(std::get<std::int64_t>(ms))};
            break;
        }
        case Verb::kWatch:
            request.kind = ServiceRequest::Kind::kWatch;
            break;
    }
    return request;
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
    return found == json.end() ? std::nullopt : WholeNumber(*found, low, high);
}

}  // namespace

ServiceRequestResult ParseServiceRequest(std::string_view line) {
    ServiceRequestResult result;
    const auto json = ReadJson(line);
    if (const auto* refused = std::get_if<Refusal>(&json)) {
        result.error = refused->error;
        return result;
    }
    const Json& object = std::get<Json>(json);
    if (!object.is_object()) {
        result.error = "a request is a JSON object, such as {\"command\":\"status\"}";
        return result;
    }
    std::string id_json;
    if (const auto id = object.find("id"); id != object.end()) {
        id_json = id->dump();
    }
    auto request = ReadRequest(object);
    if (auto* refused = std::get_if<Refusal>(&request)) {
        result.error = std::move(refused->error);
        result.id_json = std::move(id_json);
        return result;
    }
    result.request = std::move(std::get<ServiceRequest>(request));
    result.request->id_json = std::move(id_json);
    return result;
}

std::string CommandRequestLine(const relayops::Command& command) {
    OrderedJson line;
    std::visit(common::Overloaded{
                   [&](const relayops::ReadStatus&) { line["command"] = "status"; },
                   [&](const relayops::SwitchRelays& c) {
                       line["command"] = c.how == relayops::RelaySwitch::kOn    ? "on"
                                         : c.how == relayops::RelaySwitch::kOff ? "off"
                                                                                : "toggle";
                       OrderedJson relays = OrderedJson::array();
                       for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
                           if ((c.relays & relayops::RelayMask(relay)) != 0) {
                               relays.push_back(relay);
                           }
                       }
                       line["relays"] = std::move(relays);
                   },
                   [&](const relayops::SetByte& c) {
                       line["command"] = "set";
                       line["byte"] = c.byte;
                   },
                   [&](const relayops::SwitchAll& c) {
                       line["command"] = "all";
                       line["on"] = c.on;
                   },
                   [&](const relayops::PulseRelay& c) {
                       line["command"] = "pulse";
                       line["relay"] = c.relay;
                       line["ms"] = c.duration.count();
                   },
                   [&](const relayops::EndPulse& c) {
                       line["command"] = "end-pulse";
                       line["relay"] = c.relay;
                   },
               },
               command);
    return LineOf(line);
}

std::string WatchRequestLine() {
    return LineOf(OrderedJson{{"command", "watch"}});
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
