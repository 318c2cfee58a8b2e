#pragma once

#include <string>

#include "bench/backlog_bench.h"
#include "bench/click_to_repaint_run.h"
#include "bench/ctl_one_shot.h"
#include "bench/http_bench.h"
#include "bench/interlock_bench.h"
#include "bench/latch_overhead.h"
#include "bench/login_guess_bench.h"
#include "bench/mqtt_round_trip.h"
#include "bench/record_bench.h"
#include "bench/results_table.h"
#include "bench/rule_check_bench.h"
#include "bench/service_socket_bench.h"
#include "bench/slowloris_bench.h"
#include "bench/startup_comparison.h"
#include "bench/state_file_bench.h"
#include "bench/strobe_width.h"

namespace bench {

// Turn each measurement into table rows, with its goal and verdict.
void AddStartupRows(ResultsTable& table, const std::string& platform,
                    const StartupComparison& startup);
void AddStrobeRows(ResultsTable& table, const StrobeWidth& strobe);
void AddLatchRows(ResultsTable& table, const LatchOverhead& latch);
void AddClickRow(ResultsTable& table, const ClickToRepaint& click);
void AddCtlRows(ResultsTable& table, const CtlOneShot& ctl);
// The service's rows carry the baseline build's figure beside this build's.
void AddMqttRows(ResultsTable& table, const MqttComparison& mqtt);
void AddHttpRows(ResultsTable& table, const HttpComparison& http);
void AddServiceSocketRows(ResultsTable& table, const SideBySide<ServiceSocketFigures>& service);
// The service under load; a figure whose scenario ran out of time reads "over".
void AddBacklogRows(ResultsTable& table, const SideBySide<BacklogFigures>& backlog);
void AddLoginGuessRows(ResultsTable& table, const SideBySide<LoginGuessFigures>& guesses);
void AddSlowlorisRows(ResultsTable& table, const SideBySide<SlowlorisFigures>& slowloris);
// The board's rules: this build's alone, as the baseline has none.
void AddInterlockRows(ResultsTable& table, const InterlockFigures& interlock);
void AddRuleCheckRows(ResultsTable& table, const RuleCheckFigures& rules);
void AddRecordRows(ResultsTable& table, const RecordFigures& record);
void AddStateFileRows(ResultsTable& table, const StateFileFigures& state);

}  // namespace bench
