#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relayops/board_profile.h"
#include "tarnwickd/history.h"
#include "tarnwickd/http/router.h"
#include "tarnwickd/service_report.h"

namespace tarnwickd {

// What the door reads for its callers rather than sending to the entry:
// the history, the metrics and the health.

// GET /api/v1/history's query: `relay` (a number, a relay's or a group's
// name) and `limit` (1 to History::kKept), or the 400 naming what is wrong.
Route HistoryQuery(const std::vector<std::pair<std::string_view, std::string_view>>& query,
                   const relayops::BoardProfile& profile);

// {"entries":[...]}, oldest first.
HttpResponse HistoryAnswer(const History& history, const ReadHistory& read);

// The text format Prometheus scrapes.
HttpResponse MetricsAnswer(const ServiceReport& report);

// 200 when healthy, else 503; the body says why either way.
HttpResponse HealthAnswer(const ServiceHealth& health);

// Each relay's last change as a JSON array of 8: null, or {"at", "door",
// "by"}, "by" the user or token when the door knew one, else the caller.
nlohmann::ordered_json LastSwitchedJson(const History& history);

// Whether `path` is one that http-metrics-public opens to anyone.
bool IsReportPath(std::string_view path);

}  // namespace tarnwickd
