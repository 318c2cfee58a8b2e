#pragma once

#include <string>

#include "bench/click_to_repaint_run.h"
#include "bench/ctl_one_shot.h"
#include "bench/http_bench.h"
#include "bench/latch_overhead.h"
#include "bench/mqtt_round_trip.h"
#include "bench/results_table.h"
#include "bench/service_socket_bench.h"
#include "bench/startup_comparison.h"
#include "bench/strobe_width.h"

namespace bench {

// Turn each measurement into table rows, with its goal and verdict.
void AddStartupRows(ResultsTable& table, const std::string& platform,
                    const StartupComparison& startup);
void AddStrobeRows(ResultsTable& table, const StrobeWidth& strobe);
void AddLatchRows(ResultsTable& table, const LatchOverhead& latch);
void AddClickRow(ResultsTable& table, const ClickToRepaint& click);
void AddCtlRows(ResultsTable& table, const CtlOneShot& ctl);
void AddMqttRows(ResultsTable& table, const MqttBridgeFigures& mqtt);
void AddHttpRows(ResultsTable& table, const HttpFigures& http);
// `claiming` is ctl without a service, the figure ctl through it must meet.
void AddServiceSocketRows(ResultsTable& table, const ServiceSocketFigures& service,
                          const CtlOneShot& claiming);

}  // namespace bench
