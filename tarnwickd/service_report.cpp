/*
 * Turns a health snapshot into one line of JSON, with the keys in the order they are added, as
 * ordered_json keeps it. The status word follows port_answers alone, so a door that is not serving
 * does not change it.
 */
#include "tarnwickd/service_report.h"

#include <nlohmann/json.hpp>

#include "board/port_access.h"

namespace tarnwickd {

std::string HealthJson(const ServiceHealth& health) {
    nlohmann::ordered_json json;
    json["status"] = health.Healthy() ? "ok" : "failing";
    json["port"] = {{"port", board::PortAddressName(health.port_address)},
                    {"answers", health.port_answers},
                    {"failures", health.port_failures}};
    json["loop"] = {{"turning", true}, {"wakeups", health.loop_wakeups}};
    // An explicit array, so that a service without doors shows [] and not null.
    nlohmann::ordered_json doors = nlohmann::ordered_json::array();
    for (const DoorHealth& door : health.doors) {
        doors.push_back({{"door", door.door},
                         {"state", door.state},
                         {"serving", door.serving},
                         {"clients", door.clients}});
    }
    json["doors"] = std::move(doors);
    return json.dump();
}

}  // namespace tarnwickd
