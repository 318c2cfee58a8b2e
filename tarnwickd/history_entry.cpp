/*
 * Turns a history entry into its three written forms, a log line, journal fields and a single line
 * of JSON, and reads the JSON form back. The outcome names and the time format are shared by
 * writer and reader, so a change to either affects lines already stored. Reading insists on the
 * time, the outcome, both bytes and the relay list, and gives no entry when one of them is
 * unusable; the remaining fields just come back empty when missing or of the wrong type.
 */
#include "tarnwickd/history_entry.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

#include "relayops/relay_status.h"

namespace tarnwickd {
namespace {

using SystemClock = std::chrono::system_clock;

// Serves both directions, OutcomeName and OutcomeNamed. Changing a text here makes stored entries
// with the old text unreadable.
constexpr std::array<std::pair<std::string_view, Outcome>, 6> kOutcomes{{
    {"latched", Outcome::kLatched},
    {"unchanged", Outcome::kUnchanged},
    {"locks-set", Outcome::kLocksSet},
    {"refused", Outcome::kRefused},
    {"forbidden", Outcome::kForbidden},
    {"dropped", Outcome::kDropped},
}};

std::string UtcTextOf(SystemClock::time_point at) {
    // Anything finer than a millisecond is cut off, so a time read back can be slightly earlier
    // than the one written. 1500 ms after the epoch splits into 1 s and 500 ms and gives
    // 1970-01-01T00:00:01.500Z.
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(since_epoch.count() / 1000);
    const auto millis = static_cast<int>(since_epoch.count() % 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                  utc.tm_sec, millis);
    return text.data();
}

std::optional<SystemClock::time_point> FromUtcText(const std::string& text) {
    std::tm utc{};
    int millis = 0;
    char zone = 0;
    // All eight conversions must succeed, the last one taking the zone letter, so a time without
    // its fraction or in another zone is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis, &zone) != 8 ||
        zone != 'Z') {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0: 2024-03 becomes 124 and 2. timegm then takes
    // the fields as UTC, where mktime would apply the local time zone.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t seconds = timegm(&utc);
    return SystemClock::time_point(std::chrono::seconds(seconds) +
                                   std::chrono::milliseconds(millis));
}

// Leaves the key out for an empty value; TextOf gives an empty string for a missing key, so the
// value survives the round trip.
void PutText(nlohmann::ordered_json& json, const char* key, const std::string& value) {
    if (!value.empty()) {
        json[key] = value;
    }
}

void PutNumber(nlohmann::ordered_json& json, const char* key,
               const std::optional<std::int64_t>& value) {
    // Tests presence, not value: a uid of 0 is written, and only an absent number is left out.
    if (value) {
        json[key] = *value;
    }
}

std::string TextOf(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::int64_t> NumberOf(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    // A number with a fraction or one written as a string counts as absent.
    if (found == json.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

std::optional<std::uint8_t> ByteOf(const nlohmann::json& json, const char* key) {
    const std::optional<std::int64_t> number = NumberOf(json, key);
    // The range is checked before the cast, which would otherwise turn 256 into 0.
    if (!number || *number < 0 || *number > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*number);
}

}  // namespace

std::string HistoryTime(SystemClock::time_point at) {
    return UtcTextOf(at);
}

std::string_view OutcomeName(Outcome outcome) {
    for (const auto& [name, known] : kOutcomes) {
        if (known == outcome) {
            return name;
        }
    }
    // Reached for an outcome without a row in kOutcomes, which would then read back as kUnchanged;
    // a new outcome needs its row.
    return "unchanged";
}

std::optional<Outcome> OutcomeNamed(std::string_view name) {
    for (const auto& [known_name, outcome] : kOutcomes) {
        if (known_name == name) {
            return outcome;
        }
    }
    return std::nullopt;
}

std::string LogLine(const HistoryEntry& entry) {
    const std::string what = entry.command + ": " + entry.result;
    // Without a caller the door is left out as well, and the line is just the command and its
    // result.
    return entry.caller.empty() ? what : entry.door + " " + entry.caller + ": " + what;
}

// The door, both bytes and the outcome are put in whatever they hold; the other texts and numbers
// only when there is something to tell.
LogFields JournalFields(const HistoryEntry& entry) {
    LogFields fields{{"TARNWICK_DOOR", entry.door}};
    const auto put = [&fields](const char* name, const std::string& value) {
        if (!value.empty()) {
            fields.emplace_back(name, value);
        }
    };
    const auto put_number = [&fields](const char* name, const std::optional<std::int64_t>& value) {
        if (value) {
            fields.emplace_back(name, std::to_string(*value));
        }
    };
    put("TARNWICK_CALLER", entry.caller);
    put("TARNWICK_USER", entry.identity.user);
    put("TARNWICK_LOGIN", entry.identity.login);
    put("TARNWICK_ADDRESS", entry.identity.address);
    put_number("TARNWICK_UID", entry.identity.uid);
    put_number("TARNWICK_GID", entry.identity.gid);
    put_number("TARNWICK_PID", entry.identity.pid);
    put("TARNWICK_PROGRAM", entry.identity.program);
    put("TARNWICK_COMMAND", entry.command);
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if ((entry.relays & relayops::RelayMask(relay)) != 0) {
            // One field for each relay, under the same name; the journal accepts a repeated field,
            // so an entry for two relays can be matched by either.
            fields.emplace_back("TARNWICK_RELAY", std::to_string(relay));
        }
    }
    // The bytes go out in decimal, here and in the JSON: 0x0A is 10.
    fields.emplace_back("TARNWICK_BEFORE", std::to_string(entry.before));
    fields.emplace_back("TARNWICK_AFTER", std::to_string(entry.after));
    fields.emplace_back("TARNWICK_OUTCOME", std::string(OutcomeName(entry.outcome)));
    put("TARNWICK_REFUSED_BY", entry.refused_by);
    return fields;
}

std::string HistoryEntryJson(const HistoryEntry& entry) {
    nlohmann::ordered_json json;
    json["at"] = HistoryTime(entry.at);
    json["door"] = entry.door;
    PutText(json, "caller", entry.caller);
    PutText(json, "user", entry.identity.user);
    PutText(json, "login", entry.identity.login);
    PutText(json, "address", entry.identity.address);
    PutNumber(json, "uid", entry.identity.uid);
    PutNumber(json, "gid", entry.identity.gid);
    PutNumber(json, "pid", entry.identity.pid);
    PutText(json, "program", entry.identity.program);
    json["command"] = entry.command;
    // Made an array explicitly: a default value would be written as null when the entry names no
    // relay, and HistoryEntryFromJson would refuse that line.
    nlohmann::ordered_json relays = nlohmann::ordered_json::array();
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if ((entry.relays & relayops::RelayMask(relay)) != 0) {
            relays.push_back(relay);
        }
    }
    json["relays"] = std::move(relays);
    json["before"] = entry.before;
    json["after"] = entry.after;
    json["outcome"] = OutcomeName(entry.outcome);
    PutText(json, "refused_by", entry.refused_by);
    json["result"] = entry.result;
    // A name or a reason that is not UTF-8 is kept with its bad bytes
    // replaced, not lost with the entry.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<HistoryEntry> HistoryEntryFromJson(std::string_view line) {
    // With exceptions turned off, broken syntax yields a discarded value, which is not an object
    // either, so the one test below covers both cases.
    const nlohmann::json json = nlohmann::json::parse(line, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    HistoryEntry entry;
    const std::optional<SystemClock::time_point> at = FromUtcText(TextOf(json, "at"));
    const std::optional<Outcome> outcome = OutcomeNamed(TextOf(json, "outcome"));
    const std::optional<std::uint8_t> before = ByteOf(json, "before");
    const std::optional<std::uint8_t> after = ByteOf(json, "after");
    const auto relays = json.find("relays");
    // Each of these optionals is dereferenced further down, so this test has to stay ahead of
    // that.
    if (!at || !outcome || !before || !after || relays == json.end() || !relays->is_array()) {
        return std::nullopt;
    }
    for (const nlohmann::json& relay : *relays) {
        // RelayMask is only called for numbers that pass this test, and one bad element gives up
        // the whole entry. A relay listed twice sets the same bit again.
        if (!relay.is_number_integer() || relay.get<int>() < 1 ||
            relay.get<int>() > relayops::kRelayCount) {
            return std::nullopt;
        }
        entry.relays =
            static_cast<std::uint8_t>(entry.relays | relayops::RelayMask(relay.get<int>()));
    }
    entry.at = *at;
    entry.door = TextOf(json, "door");
    entry.caller = TextOf(json, "caller");
    entry.identity.user = TextOf(json, "user");
    entry.identity.login = TextOf(json, "login");
    entry.identity.address = TextOf(json, "address");
    entry.identity.uid = NumberOf(json, "uid");
    entry.identity.gid = NumberOf(json, "gid");
    entry.identity.pid = NumberOf(json, "pid");
    entry.identity.program = TextOf(json, "program");
    entry.command = TextOf(json, "command");
    entry.before = *before;
    entry.after = *after;
    entry.outcome = *outcome;
    entry.refused_by = TextOf(json, "refused_by");
    entry.result = TextOf(json, "result");
    return entry;
}

}  // namespace tarnwickd
