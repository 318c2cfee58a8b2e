#pragma once

#include <string>

namespace bench {

// labgrid's power driver (Debian's python3-labgrid, NetworkPowerDriver with
// the rest model) against tarnwickd's HTTP door on the simulated board,
// beside the same calls against stubs.
struct LabgridFigures {
    int calls = 0;
    double service_median_over_ms = 0;  // driver.on() against the service, less the strobe
    // Against a stub answering at once: labgrid's own cost.
    double stub_median_ms = 0;
    // Against a stub answering a strobe's time after each request, less
    // that: labgrid's cost once it has waited as long as on the service,
    // woken from its sleep.
    double waiting_stub_median_over_ms = 0;
};

// Starts the service with HTTP on a free loopback port and the two stubs,
// and runs `script` (bench/labgrid_on.py) with /usr/bin/python3 for `calls`
// on() calls to each in turns. Throws std::runtime_error when any step fails
// or the service's relay did not come on.
LabgridFigures MeasureLabgridOn(const std::string& tarnwick, const std::string& script, int calls);

}  // namespace bench
