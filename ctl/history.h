#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "ctl/command_line.h"
#include "ctl/service_client.h"

namespace ctl {

// history's line for one entry (the JSON object the service keeps): its
// time in the local zone, then the words of the service's log line for it,
// "2026-12-18 03:10:00 http user ann from 192.0.2.7: on 3: latched 0x04".
// No newline; nothing for what is no entry.
std::optional<std::string> HistoryText(std::string_view entry_json);

// Asks the service behind `client` for the history `invocation` wants and
// prints it, oldest first, one line per entry: HistoryText, or with --json
// the entry's object. The error message, or empty.
std::string PrintHistory(ServiceClient& client, const Invocation& invocation, std::ostream& out);

}  // namespace ctl
