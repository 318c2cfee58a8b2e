/*
 * Turns the fleet's and labgrid's measurements into rows of the results table. Fleet rows hold a
 * name and a value only, as those figures are not judged. The labgrid rows set the same service
 * figure beside two different stubs, and only the second carries a goal and a verdict. Values are
 * formatted here, while the comparison with the goal uses the unrounded numbers.
 */
#include "bench/fleet_report.h"

#include <string>

namespace bench {

namespace {

// The service's own share of a PUT, as the HTTP door's row allows it.
constexpr double kLabgridOverFloorGoalMs = 1;

// The five empty fields are the ones that `AddLabgridRows` partly fills with a floor, a ratio, a
// goal and a verdict.
ResultsTable::Row Figure(std::string name, const std::string& value) {
    return {std::move(name), value, {}, {}, {}, {}, {}};
}

}  // namespace

// Needs at least one round, as the CPU totals are divided by `fleet.rounds`.
void AddFleetRows(ResultsTable& table, const FleetFigures& fleet) {
    const std::string boards = std::to_string(fleet.boards);
    const std::string rounds = " (" + boards + " services on one loopback Mosquitto, " +
                               std::to_string(fleet.rounds) + " rounds of a command to every " +
                               "board at once)";
    table.Add(Figure("fleet: command to state - 50 ms, median" + rounds,
                     Fixed(fleet.median_over_ms, 2, "ms")));
    table.Add(
        Figure("fleet: command to state - 50 ms, p99" + rounds, Fixed(fleet.p99_over_ms, 2, "ms")));
    // The measured CPU time covers all rounds together: 120 ms over 40 rounds is shown as 3.00 ms.
    table.Add(Figure("fleet: broker cpu time per round" + rounds,
                     Fixed(fleet.broker_cpu_ms / fleet.rounds, 2, "ms")));
    table.Add(Figure("fleet: services' cpu time per round, together" + rounds,
                     Fixed(fleet.services_cpu_ms / fleet.rounds, 2, "ms")));
    table.Add(Figure("fleet: broker peak RSS (VmHWM)", Fixed(fleet.broker_rss_mib, 1, "MiB")));
    table.Add(Figure("fleet: services' peak RSS (VmHWM), added up",
                     Fixed(fleet.services_rss_mib, 1, "MiB")));
    table.Add(Figure("fleet: services' proportional RSS (Pss), added up, at the end",
                     Fixed(fleet.services_proportional_mib, 1, "MiB")));
    const std::string burst = " (Home Assistant's online to " + boards + " boards)";
    // The gathering time is named in the label but stays in the value: with a 500 ms wait, a burst
    // of 640 ms leaves 140 ms for the republish itself.
    table.Add(Figure("fleet: discovery burst, online to the last board's republish; of it " +
                         Fixed(fleet.discovery_wait_ms, 0, "ms") +
                         " each service gathers announcements" + burst,
                     Fixed(fleet.discovery_ms, 1, "ms")));
    table.Add(Figure("fleet: discovery burst, configs and states" + burst,
                     std::to_string(fleet.discovery_messages)));
    table.Add(Figure("fleet: discovery burst, bytes into the broker / out of it" + burst,
                     Fixed(fleet.discovery_in_kib, 0, "KiB") + " / " +
                         Fixed(fleet.discovery_out_kib, 0, "KiB")));
    // Both CPU figures also take in the short settling time after the last republish, which
    // `discovery_ms` leaves out.
    table.Add(Figure("fleet: discovery burst, broker / services' cpu time" + burst,
                     Fixed(fleet.discovery_broker_cpu_ms, 1, "ms") + " / " +
                         Fixed(fleet.discovery_services_cpu_ms, 1, "ms")));
}

void AddLabgridRows(ResultsTable& table, const LabgridFigures& labgrid) {
    const std::string on = "labgrid NetworkPowerDriver on() (rest) - 50 ms, median of " +
                           std::to_string(labgrid.calls) + "; floor: ";
    // Beside a stub that answers at once, the service's figure holds the
    // client's waking from its 50 ms wait too; beside one that waits as
    // long, only the service's own share, which the goal bounds.
    table.Add({on + "a stub answering 204 at once",
               Fixed(labgrid.service_median_over_ms, 2, "ms"),
               {},
               Fixed(labgrid.stub_median_ms, 2, "ms"),
               Fixed(labgrid.service_median_over_ms / labgrid.stub_median_ms, 2),
               {},
               {}});
    // The goal limits the difference and not the ratio, which swings widely when both medians are
    // small. With a floor of 0.30 ms the limit is 1.30 ms: a service at 0.80 ms passes though its
    // ratio is 2.67, and one at 1.40 ms fails. A figure exactly on the limit passes.
    table.Add({on + "a stub answering 204 50 ms after each request, - 50 ms",
               Fixed(labgrid.service_median_over_ms, 2, "ms"),
               {},
               Fixed(labgrid.waiting_stub_median_over_ms, 2, "ms"),
               Fixed(labgrid.service_median_over_ms / labgrid.waiting_stub_median_over_ms, 2),
               "<= floor + " + Fixed(kLabgridOverFloorGoalMs, 0, "ms"),
               labgrid.service_median_over_ms <=
                   labgrid.waiting_stub_median_over_ms + kLabgridOverFloorGoalMs});
}

}  // namespace bench
