/*
 * Fetches the service's command history over a ServiceClient and prints it. PrintHistory sends one
 * request, then reads lines until one carries the history or an error. It writes the entries in
 * the order received, either as they came or through HistoryText, which parses the JSON and turns
 * the UTC time into local time.
 */
#include "ctl/history.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "protocol/service_protocol.h"

namespace ctl {
namespace {

using Json = nlohmann::json;

// "2026-12-18T02:10:00.123Z" as the local "2026-12-18 03:10:00".
std::optional<std::string> LocalTime(const std::string& utc_text) {
    std::tm utc{};
    int millis = 0;
    char zone = 0;
    // All eight fields must be read, the last being the Z: a time without milliseconds stops after
    // six and is refused. The milliseconds are read only to reach the zone.
    if (std::sscanf(utc_text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis, &zone) != 8 ||
        zone != 'Z') {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    // timegm takes the fields as UTC; mktime would take them as local time and lose the shift.
    const std::time_t at = timegm(&utc);
    std::tm local{};
    std::array<char, 32> text{};
    if (localtime_r(&at, &local) == nullptr ||
        std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local) == 0) {
        return std::nullopt;
    }
    return text.data();
}

std::string TextAt(const Json& entry, const char* key) {
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::optional<std::string> HistoryText(std::string_view entry_json) {
    // With false, bad JSON gives a discarded value instead of an exception, and is_object then
    // refuses it.
    const Json entry = Json::parse(entry_json, nullptr, false);
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const std::optional<std::string> at = LocalTime(TextAt(entry, "at"));
    if (!at) {
        return std::nullopt;
    }
    // The service's log line in its words: "DOOR CALLER: COMMAND: RESULT",
    // its own timed work without a caller "COMMAND: RESULT".
    const std::string caller = TextAt(entry, "caller");
    const std::string who = caller.empty() ? "" : TextAt(entry, "door") + " " + caller + ": ";
    return *at + " " + who + TextAt(entry, "command") + ": " + TextAt(entry, "result");
}

std::string PrintHistory(ServiceClient& client, const Invocation& invocation, std::ostream& out) {
    if (std::string error = client.Send(
            protocol::HistoryRequestLine(invocation.history_relay, invocation.options.limit));
        !error.empty()) {
        return error;
    }
    // Set once before the loop, so that skipped lines do not extend the wait.
    const ServiceClient::Clock::time_point deadline =
        ServiceClient::Clock::now() + kServiceAnswerLimit;
    for (;;) {
        ServiceClient::Received received = client.Next(deadline);
        if (received.kind != ServiceClient::Received::Kind::kLine) {
            return std::move(received.error);
        }
        const protocol::ServiceLine& line = received.line;
        if (line.kind == protocol::ServiceLine::Kind::kError) {
            return "tarnwickd refused the history: " + line.error;
        }
        if (line.kind != protocol::ServiceLine::Kind::kHistory) {
            continue;
        }
        // With --json an entry goes out unparsed; otherwise one that HistoryText cannot read is
        // passed over without an error.
        for (const std::string& entry : line.entries) {
            if (invocation.options.json) {
                out << entry << '\n';
            } else if (const std::optional<std::string> text = HistoryText(entry)) {
                out << *text << '\n';
            }
        }
        return {};
    }
}

}  // namespace ctl
