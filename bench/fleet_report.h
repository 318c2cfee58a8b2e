#pragma once

#include "bench/fleet_bench.h"
#include "bench/labgrid_bench.h"
#include "bench/results_table.h"

namespace bench {

// The fleet's figures, which set no goal: they say what one broker carries.
void AddFleetRows(ResultsTable& table, const FleetFigures& fleet);
// labgrid's on(), with the stub's as its floor.
void AddLabgridRows(ResultsTable& table, const LabgridFigures& labgrid);

}  // namespace bench
