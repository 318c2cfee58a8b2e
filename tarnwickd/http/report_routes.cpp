/*
 * Builds the HTTP answers that report on the service: switching history, metrics, health and each
 * relay's last switch. HistoryQuery validates the query arguments and yields either a ReadHistory
 * or a 400 answer; HistoryAnswer later turns such a ReadHistory into JSON. The other functions
 * each format a report or history passed in by the caller, and no state is kept here.
 */
#include "tarnwickd/http/report_routes.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "relayops/relay_resolver.h"

namespace tarnwickd {

namespace {

using Json = nlohmann::ordered_json;

HttpResponse Json200(std::string body) {
    return {200, "application/json", std::move(body), {}};
}

// Who switched, as the panel shows it after "by".
std::string ByWords(const HistoryEntry& entry) {
    // Without a user the caller stands in. Otherwise a login of "token" gives `token name`, and
    // every other kind gives `user name`.
    if (entry.identity.user.empty()) {
        return entry.caller;
    }
    return (entry.identity.login == "token" ? "token " : "user ") + entry.identity.user;
}

}  // namespace

// The first bad or unknown argument decides the answer. A repeated key is checked each time and
// the last one wins, so `limit=5&limit=9` reads 9; an absent key leaves ReadHistory's default.
Route HistoryQuery(const std::vector<std::pair<std::string_view, std::string_view>>& query,
                   const relayops::BoardProfile& profile) {
    ReadHistory read;
    for (const auto& [key, value] : query) {
        if (key == "relay") {
            const std::optional<std::uint8_t> relays = relayops::ResolveRelays(value, profile);
            if (!relays) {
                return ErrorResponse(400, "relay: '" + std::string(value) +
                                              "' is not a relay number 1 to 8, nor a relay's or "
                                              "a group's name");
            }
            read.relays = *relays;
        } else if (key == "limit") {
            std::size_t limit = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), limit);
            // The end check refuses trailing text such as `12x`, and an empty value fails in
            // from_chars.
            if (error != std::errc() || end != value.data() + value.size() || limit == 0 ||
                limit > History::kKept) {
                return ErrorResponse(400, "limit: '" + std::string(value) +
                                              "' is not a number 1 to " +
                                              std::to_string(History::kKept));
            }
            read.limit = limit;
        } else {
            return ErrorResponse(400, "unknown argument '" + std::string(key) +
                                          "': the history takes relay and limit");
        }
    }
    return read;
}

// The array is joined by hand from entries that are already JSON text; with no match the body is
// `{"entries":[]}`.
HttpResponse HistoryAnswer(const History& history, const ReadHistory& read) {
    std::string body = "{\"entries\":[";
    bool first = true;
    for (const HistoryEntry& entry : history.Newest(read.relays, read.limit)) {
        body += first ? "" : ",";
        body += HistoryEntryJson(entry);
        first = false;
    }
    return Json200(body + "]}");
}

HttpResponse MetricsAnswer(const ServiceReport& report) {
    return {200, "text/plain; version=0.0.4; charset=utf-8", report.MetricsText(), {}};
}

// The status code alone tells a probe the verdict, while the body carries the details in both
// cases.
HttpResponse HealthAnswer(const ServiceHealth& health) {
    return {health.Healthy() ? 200U : 503U, "application/json", HealthJson(health), {}};
}

nlohmann::ordered_json LastSwitchedJson(const History& history) {
    Json relays = Json::array();
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        const HistoryEntry* entry = history.LastSwitched(relay);
        if (!entry) {
            // A null holds the place of a relay without an entry, so relay 3 is at index 2
            // whatever the others have.
            relays.push_back(nullptr);
            continue;
        }
        // The entry's own words for its time, as the history serves it.
        Json switched{{"at", HistoryTime(entry->at)}, {"door", entry->door}};
        // `by` is left out when there is no name to show, rather than sent empty.
        if (const std::string by = ByWords(*entry); !by.empty()) {
            switched["by"] = by;
        }
        relays.push_back(std::move(switched));
    }
    return relays;
}

// Exact matches only: `/metrics/` is not a report path.
bool IsReportPath(std::string_view path) {
    return path == "/metrics" || path == "/api/v1/health";
}

}  // namespace tarnwickd
