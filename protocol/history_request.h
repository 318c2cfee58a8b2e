#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "protocol/service_protocol.h"
#include "relayops/board_profile.h"

namespace protocol {

// Reads a request object whose "command" is "history": its "relay" (a
// number or a name in `profile`) and "limit", both optional. `id_json` goes
// back with the request or its error.
ServiceRequestResult ParseHistoryRequest(const nlohmann::json& object,
                                         const relayops::BoardProfile& profile,
                                         std::string id_json);

}  // namespace protocol
