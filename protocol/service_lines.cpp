// How a client reads the lines the service writes.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "protocol/service_protocol.h"
#include "relayops/json_number.h"
#include "relayops/value_parsers.h"

namespace protocol {
namespace {

using Json = nlohmann::json;

// A missing key and an unacceptable value both give nothing. A caller for whom a missing key is
// fine has to test for the key itself, as is done for "pulse_ms".
std::optional<std::int64_t> NumberAt(const Json& json, std::string_view key, std::int64_t low,
                                     std::int64_t high) {
    const auto found = json.find(key);
    return found == json.end() ? std::nullopt : relayops::WholeNumber(*found, low, high);
}

// "relays":[2,5] as a mask; nothing unless it is a list of relay numbers,
// at least one.
std::optional<std::uint8_t> RelayMaskAt(const Json& json) {
    const auto found = json.find("relays");
    if (found == json.end() || !found->is_array() || found->empty()) {
        return std::nullopt;
    }
    std::uint8_t relays = 0;
    for (const Json& number : *found) {
        const std::optional<std::int64_t> relay =
            relayops::WholeNumber(number, 1, relayops::kRelayCount);
        if (!relay) {
            return std::nullopt;
        }
        // Combined with OR, so a relay listed twice counts once: [2,2] gives the same mask as [2].
        relays = static_cast<std::uint8_t>(relays | relayops::RelayMask(static_cast<int>(*relay)));
    }
    return relays;
}

// The three lists of an answer's details, each of one entry per relay, null
// where there is none; nothing when one is missing or not so.
std::optional<relayops::RelayDetails> DetailsAt(const Json& json) {
    const auto left = json.find("on_left_ms");
    const auto locks = json.find("locks");
    const auto holders = json.find("held_by");
    // Checks the length before the loop below indexes the lists, because indexing a const JSON
    // array past its end is undefined behaviour.
    const auto per_relay = [&json](Json::const_iterator list) {
        return list != json.end() && list->is_array() &&
               list->size() == static_cast<std::size_t>(relayops::kRelayCount);
    };
    if (!per_relay(left) || !per_relay(locks) || !per_relay(holders)) {
        return std::nullopt;
    }
    relayops::RelayDetails details;
    for (std::size_t index = 0; index < details.size(); ++index) {
        const Json& ms = (*left)[index];
        const Json& lock = (*locks)[index];
        const Json& holder = (*holders)[index];
        // A null leaves on_left unset, which keeps "no time limit running" apart from a limit with
        // 0 ms left.
        if (!ms.is_null()) {
            const std::optional<std::int64_t> value =
                relayops::WholeNumber(ms, 0, relayops::kLongestOnTime.count());
            if (!value) {
                return std::nullopt;
            }
            details[index].on_left = std::chrono::milliseconds(*value);
        }
        // Pairs each JSON value with the address of the field it fills, so both go through the
        // same rule: a string is copied, null leaves the field as it is, and anything else refuses
        // all the details.
        for (const auto& [text, field] : {std::pair{&lock, &details[index].lock},
                                          std::pair{&holder, &details[index].held_by}}) {
            if (text->is_string()) {
                *field = text->get<std::string>();
            } else if (!text->is_null()) {
                return std::nullopt;
            }
        }
    }
    return details;
}

}  // namespace

// Sorts a line by its keys, in a fixed order: "event" first, then "ok" being false, then
// "entries", and what remains is an answer that must carry "byte". Each kind checks only the
// fields it needs, and keys it does not know are ignored. A line that fits no kind gives nothing,
// never a half-filled result.
std::optional<ServiceLine> ParseServiceLine(std::string_view line) {
    // The JSON parser takes a NUL as the end of its input, so without this check a line could be
    // accepted on the part before the NUL alone.
    if (line.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    Json json;
    try {
        // With exceptions turned off, a syntax error gives a discarded value, which is not an
        // object and so is refused just below.
        json = Json::parse(line.begin(), line.end(), nullptr, false);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    if (!json.is_object()) {
        return std::nullopt;
    }
    ServiceLine parsed;
    const std::optional<std::int64_t> byte = NumberAt(json, "byte", 0, 0xFF);
    // The 0 is only a filler for a missing or bad "byte". The kinds that depend on it test the
    // optional `byte`, since 0 is also a real value with every relay off.
    parsed.byte = static_cast<std::uint8_t>(byte.value_or(0));
    const auto event = json.find("event");
    if (event != json.end()) {
        const std::optional<std::int64_t> relay = NumberAt(json, "relay", 1, relayops::kRelayCount);
        const std::optional<std::int64_t> before = NumberAt(json, "before", 0, 0xFF);
        // When the relay or the byte is missing, the event matches none of the later names either
        // and ends at the final refusal. An "event" that is not a string goes the same way.
        if ((*event == "pulse-ended" || *event == "cycle-ended") && relay && byte) {
            parsed.kind = *event == "pulse-ended" ? ServiceLine::Kind::kPulseEnded
                                                  : ServiceLine::Kind::kCycleEnded;
            parsed.relay = static_cast<int>(*relay);
            return parsed;
        }
        if (*event == "max-on") {
            const std::optional<std::uint8_t> relays = RelayMaskAt(json);
            if (!relays || !byte) {
                return std::nullopt;
            }
            parsed.kind = ServiceLine::Kind::kMaxOn;
            parsed.relays = *relays;
            return parsed;
        }
        if (*event == "queued") {
            // Places count from 1. The upper bound keeps the value within 32 bits, so the cast to
            // size_t cannot lose anything. No byte is needed here.
            const std::optional<std::int64_t> place =
                NumberAt(json, "place", 1, std::numeric_limits<std::int32_t>::max());
            if (!place) {
                return std::nullopt;
            }
            parsed.kind = ServiceLine::Kind::kQueued;
            parsed.place = static_cast<std::size_t>(*place);
            return parsed;
        }
        // Tests whether the values were found, not what they are, so a latch from 0 or to 0 is
        // accepted.
        if (*event == "latch" && before && byte) {
            parsed.kind = ServiceLine::Kind::kLatch;
            parsed.before = static_cast<std::uint8_t>(*before);
            return parsed;
        }
        // An unknown event is refused even if the line also has "ok", so it cannot pass for the
        // answer to a request.
        return std::nullopt;
    }
    const auto ok = json.find("ok");
    if (ok == json.end() || !ok->is_boolean()) {
        return std::nullopt;
    }
    // A failure must bring its error text but needs no "byte".
    if (!ok->get<bool>()) {
        const auto error = json.find("error");
        if (error == json.end() || !error->is_string()) {
            return std::nullopt;
        }
        parsed.kind = ServiceLine::Kind::kError;
        parsed.error = error->get<std::string>();
        // A flag that is missing or not a boolean counts as false and does not refuse the line,
        // unlike a bad "error".
        const auto flag = [&json](const char* key) {
            const auto found = json.find(key);
            return found != json.end() && found->is_boolean() && found->get<bool>();
        };
        parsed.broke_rule = flag("refused");
        parsed.forbidden = flag("forbidden");
        return parsed;
    }
    // Has to come before the test for `byte` below, because a history answer is accepted without
    // one.
    if (const auto entries = json.find("entries"); entries != json.end()) {
        if (!entries->is_array() ||
            !std::all_of(entries->begin(), entries->end(),
                         [](const Json& entry) { return entry.is_object(); })) {
            return std::nullopt;
        }
        parsed.kind = ServiceLine::Kind::kHistory;
        // Read again keeping each entry's keys in the service's order, for
        // whoever prints them.
        const auto ordered = nlohmann::ordered_json::parse(line, nullptr, false);
        // Needs no checks of its own, since the first parse has shown that this text holds a list
        // of objects here. An entry {"b":1,"a":2} keeps that order, where the first parse would
        // have sorted it to "a", "b".
        for (const nlohmann::ordered_json& entry : ordered.at("entries")) {
            parsed.entries.push_back(entry.dump());
        }
        return parsed;
    }
    if (!byte) {
        return std::nullopt;
    }
    // An absent key leaves pulse_left unset, but a present one with a bad value refuses the whole
    // line. 0 is accepted.
    if (json.contains("pulse_ms")) {
        const std::optional<std::int64_t> left =
            NumberAt(json, "pulse_ms", 0, relayops::kLongestDuration.count());
        if (!left) {
            return std::nullopt;
        }
        parsed.pulse_left = std::chrono::milliseconds(*left);
    }
    // One of the three keys is enough to require them all, because DetailsAt gives nothing unless
    // each list is there. A line with only "locks" is refused; one with none of them is accepted
    // without details.
    if (json.contains("on_left_ms") || json.contains("locks") || json.contains("held_by")) {
        parsed.details = DetailsAt(json);
        if (!parsed.details) {
            return std::nullopt;
        }
    }
    return parsed;
}

}  // namespace protocol
