/*
 * Turns a JSON object into a history request, or into an error that carries the same id. Unknown
 * keys are refused first, then the relay and the limit are checked, and the first problem ends the
 * reading. Each path that returns moves id_json just once.
 */
#include "protocol/history_request.h"

#include <nlohmann/json.hpp>

#include "relayops/json_number.h"
#include "relayops/relay_resolver.h"

namespace protocol {
namespace {

// Leaves `request` unset; only the error and the id are filled in.
ServiceRequestResult Refused(std::string error, std::string id_json) {
    ServiceRequestResult result;
    result.error = std::move(error);
    result.id_json = std::move(id_json);
    return result;
}

}  // namespace

ServiceRequestResult ParseHistoryRequest(const nlohmann::json& object,
                                         const relayops::BoardProfile& profile,
                                         std::string id_json) {
    // A mistyped key such as "limits" is refused here; ignored, it would quietly give an answer
    // with the default limit.
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        if (key != "command" && key != "id" && key != "relay" && key != "limit") {
            return Refused(
                "unknown key \"" + key + "\" for \"history\", which takes \"relay\" and \"limit\"",
                std::move(id_json));
        }
    }
    ServiceRequestResult result;
    ServiceRequest& request = result.request.emplace();
    request.kind = ServiceRequest::Kind::kHistory;
    // Without the key, history_relays keeps its default; a named relay narrows it to that relay's
    // mask.
    if (const auto relay = object.find("relay"); relay != object.end()) {
        const std::optional<int> named = relayops::ResolveRelay(*relay, profile.names);
        if (!named) {
            return Refused("\"relay\" must be a relay's number, 1 to 8, or its name, not " +
                               relay->dump() + relayops::NamedRelays(profile.names, '"'),
                           std::move(id_json));
        }
        request.history_relays = relayops::RelayMask(*named);
    }
    // 0 is refused like other values out of range, and the lower bound of 1 keeps the cast to
    // size_t below from meeting a negative number.
    if (const auto limit = object.find("limit"); limit != object.end()) {
        const std::optional<std::int64_t> count =
            relayops::WholeNumber(*limit, 1, static_cast<std::int64_t>(kMostHistoryEntries));
        if (!count) {
            return Refused("\"limit\" takes a whole number of entries from 1 to " +
                               std::to_string(kMostHistoryEntries),
                           std::move(id_json));
        }
        request.history_limit = static_cast<std::size_t>(*count);
    }
    request.id_json = std::move(id_json);
    return result;
}

}  // namespace protocol
