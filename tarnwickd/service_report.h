#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tarnwickd/door.h"

namespace tarnwickd {

// The service's health: 200 when the port takes writes (the loop turns, as
// it is the loop that answers), 503 when it does not; each door's state is
// told either way.
struct ServiceHealth {
    std::int32_t port_address = 0;
    bool port_answers = true;
    std::uint64_t port_failures = 0;
    std::uint64_t loop_wakeups = 0;
    std::vector<DoorHealth> doors;
    bool Healthy() const { return port_answers; }
};

// {"status":"ok","port":{...},"loop":{...},"doors":[...]}, one line.
std::string HealthJson(const ServiceHealth& health);

// What the service reports of itself, for the doors that serve it (the
// HTTP door's /metrics and /api/v1/health); read on the loop.
class ServiceReport {
public:
    virtual ~ServiceReport() = default;
    virtual ServiceHealth Health() const = 0;
    // Prometheus' text format, version 0.0.4.
    virtual std::string MetricsText() const = 0;
};

}  // namespace tarnwickd
