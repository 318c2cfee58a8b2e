/*
 * Turns measured figures into rows of the results table, one function per group of measurements. A
 * row is formatted text plus an optional verdict: some figures stand beside a floor with their
 * ratio, some against a fixed limit, and many also show the baseline build's figure. Verdicts come
 * from the unrounded numbers and judge this build alone, so a printed value can look equal to its
 * goal in a row that is not met.
 */
#include "bench/figures_report.h"

#include "board/relay_controller.h"

namespace bench {

namespace {

// The goals are upper limits that equality still meets, except kHttpRateOfFloorGoal, which is a
// lower limit. Where a name ends in a unit, the figure must be brought to that unit before it is
// compared.
constexpr double kCpuRatioGoal = 1.15;
constexpr double kRssRatioGoal = 1.10;
constexpr double kStrobeMedianGoalMs = 0.3;
constexpr double kStrobeP99GoalMs = 1.0;
constexpr double kLatchOverheadGoalUs = 50;
constexpr double kClickGoalMs = 55;
// Beyond what spawning and reaping any process costs on this machine.
constexpr double kCtlOverFloorGoalMs = 1;
constexpr double kMqttMedianGoalMs = 2;
// Also the limit for the p99 from socket command to watch line, so a change here moves that row
// too.
constexpr double kMqttP99GoalMs = 10;
// With a watch client on the control socket too.
constexpr double kMqttIdleCpuGoalMs = 0.5;
// Per keepalive: the ping's timer and the broker's answer.
constexpr double kMqttIdleWakeupsPerKeepaliveGoal = 2;
// Not a goal but the span to which counted wake-ups are scaled. The row's label spells out 30 s
// itself, so the two must change together.
constexpr double kMqttKeepaliveSeconds = 30;
// The byte state and the one relay's state.
constexpr double kMqttMessagesPerCommandGoal = 2;
constexpr double kMqttRssGoalMib = 8;
constexpr double kWatchMedianGoalMs = 0.5;
constexpr double kServiceRssGoalMib = 8;
// Shared by the PUT row and the event stream row.
constexpr double kHttpMedianGoalMs = 1;
constexpr double kHttpStreamsRssGoalMib = 12;
constexpr double kMetricsMedianGoalMs = 2;
// Of nginx's requests per second, serving the same JSON as a file.
constexpr double kHttpRateOfFloorGoal = 0.5;
constexpr double kCpuPerLatchToStreamsGoalMs = 0.3;
// A pulse's length with a backlog queued: its own 500 ms and at most one latch more.
constexpr double kBackloggedPulseGoalMs = 550;
constexpr double kBackloggedStatusP99GoalMs = 100;
constexpr double kGuessedDoorsP99GoalMs = 10;
constexpr double kFreshClientGoalMs = 1000;
// An interlocked switch: its gap and its two strobes, and only a timer's
// lateness more.
constexpr double kInterlockMedianGoalMs = 0.3;
constexpr double kInterlockWorstGoalMs = 1;
constexpr double kInterlockAnswerMedianGoalMs = 1;
constexpr double kInterlockAnswerWorstGoalMs = 10;
constexpr double kRuleCheckGoalUs = 5;
// Recording a command: its journal fields, history entry and metrics.
constexpr double kRecordGoalUs = 20;
// Over the same service without a state folder: nothing a client would see.
constexpr double kStateFileMedianGoalMs = 0.1;
constexpr double kStateFileP99GoalMs = 1;

// Builds a row with a floor. Without a ratio goal, `goal` and `met` stay empty, and the caller may
// set a rule of its own afterwards, as the Python, nginx and state folder rows do. `bare` must not
// be zero, or the ratio means nothing.
ResultsTable::Row Compared(std::string figure, double tarnwick, double bare, int decimals,
                           const std::string& unit, std::optional<double> ratio_goal) {
    const double ratio = tarnwick / bare;
    ResultsTable::Row row{std::move(figure),
                          Fixed(tarnwick, decimals, unit),
                          {},
                          Fixed(bare, decimals, unit),
                          Fixed(ratio, 2),
                          {},
                          {}};
    if (ratio_goal) {
        row.goal = "ratio <= " + Fixed(*ratio_goal, 2);
        // Compared before rounding: 1.154 is shown as 1.15 and yet misses a goal of 1.15.
        row.met = ratio <= *ratio_goal;
    }
    return row;
}

// The goal's text has one decimal below 1 and none from 1 up, so 0.3 and 55 appear in full. A goal
// such as 0.25 or 1.5 would be shown rounded while `met` still used the exact value.
ResultsTable::Row Alone(std::string figure, double value, int decimals, const std::string& unit,
                        double goal) {
    return {std::move(figure),
            Fixed(value, decimals, unit),
            {},
            {},
            {},
            "<= " + Fixed(goal, goal < 1 ? 1 : 0, unit),
            value <= goal};
}

// A row of the service's: this build's figure, the baseline's beside it.
template <typename Figures>
ResultsTable::Row Both(ResultsTable::Row row, const SideBySide<Figures>& both,
                       double (*figure)(const Figures&), int decimals, const std::string& unit) {
    // Only these two cells are replaced. The floor, ratio, goal and verdict stay as `row` brought
    // them, so they must already have been worked out from this build's figure.
    row.tarnwick = Fixed(figure(both.tarnwick), decimals, unit);
    row.baseline = Fixed(figure(both.baseline), decimals, unit);
    return row;
}

// `Figures` is deduced from the function pointer as well as from `both`, and a lambda does not
// convert during deduction. That is why callers put a `+` before each lambda: it turns the lambda
// into a plain pointer first.
template <typename Figures>
ResultsTable::Row BothAlone(std::string name, const SideBySide<Figures>& both,
                            double (*figure)(const Figures&), int decimals, const std::string& unit,
                            double goal) {
    // Alone needs this build's value for the verdict; Both then writes the same value again and
    // adds the baseline's.
    return Both(Alone(std::move(name), figure(both.tarnwick), decimals, unit, goal), both, figure,
                decimals, unit);
}

// Seconds from one second on, where a stalled build's figures land.
std::string Text(const AtLeast& figure, int decimals) {
    // A lower bound is put in seconds whatever its size: 60000 ms becomes "over" and 60.0 in
    // seconds.
    if (figure.over) {
        return "over " + Fixed(figure.value / 1e3, 1, "s");
    }
    // 1500 ms is shown as 1.50 in seconds, while 999 ms stays in milliseconds with the caller's
    // number of decimals.
    return figure.value >= 1e3 ? Fixed(figure.value / 1e3, 2, "s")
                               : Fixed(figure.value, decimals, "ms");
}

// A row of the service's whose figure may be only a lower bound.
template <typename Figures>
ResultsTable::Row BothAtMost(std::string name, const SideBySide<Figures>& both,
                             AtLeast (*figure)(const Figures&), int decimals, double goal_ms) {
    // A lower bound fails the goal even when its value lies below it, since the true figure may be
    // higher: "over 80 ms" does not prove "at most 100 ms". For the baseline, `over` changes only
    // the text.
    const AtLeast ours = figure(both.tarnwick);
    return {std::move(name),
            Text(ours, decimals),
            Text(figure(both.baseline), decimals),
            {},
            {},
            "<= " + Fixed(goal_ms, 0, "ms"),
            !ours.over && ours.value <= goal_ms};
}

}  // namespace

void AddStartupRows(ResultsTable& table, const std::string& platform,
                    const StartupComparison& startup) {
    const std::string runs = " (" + platform + ", median of " + std::to_string(startup.runs) + ")";
    table.Add(Compared("start-up cpu time" + runs, startup.tarnwick.cpu_seconds,
                       startup.bare.cpu_seconds, 3, "s", kCpuRatioGoal));
    // Has a ratio but no goal, so it is shown without a verdict, unlike the cpu time and memory
    // rows around it.
    table.Add(Compared("wall time to first paint" + runs, startup.tarnwick.wall_to_paint_seconds,
                       startup.bare.wall_to_paint_seconds, 3, "s", std::nullopt));
    table.Add(Compared("peak RSS" + runs, startup.tarnwick.peak_rss_mib, startup.bare.peak_rss_mib,
                       1, "MiB", kRssRatioGoal));
}

// The figures arrive with the 50 ms already taken off and are not reduced again here: a median of
// 0.120 stands for a strobe of 50.12 ms.
void AddStrobeRows(ResultsTable& table, const StrobeWidth& strobe) {
    const std::string over = " (" + std::to_string(strobe.latches) + " latches, simulated board)";
    table.Add(Alone("strobe width - 50 ms, median" + over, strobe.median_over_ms, 3, "ms",
                    kStrobeMedianGoalMs));
    table.Add(
        Alone("strobe width - 50 ms, p99" + over, strobe.p99_over_ms, 3, "ms", kStrobeP99GoalMs));
}

// The three ways to the port are held to one goal, since the strobe wait is already out of each
// figure and what remains is the code's own time.
void AddLatchRows(ResultsTable& table, const LatchOverhead& latch) {
    table.Add(Alone("latch minus strobe wait, simulated board (median)", latch.simulated_us, 3,
                    "us", kLatchOverheadGoalUs));
    table.Add(Alone("latch minus strobe wait, ppdev, system calls stubbed (median)", latch.ppdev_us,
                    3, "us", kLatchOverheadGoalUs));
    table.Add(Alone("latch minus strobe wait, raw I/O, system calls stubbed (median)",
                    latch.raw_io_us, 3, "us", kLatchOverheadGoalUs));
}

// Here the strobe wait is part of the figure, not taken off as in the strobe rows, which is why
// the goal lies above 50 ms.
void AddClickRow(ResultsTable& table, const ClickToRepaint& click) {
    table.Add(Alone("click to repaint (offscreen, median of " + std::to_string(click.clicks) + ")",
                    click.median_ms, 2, "ms", kClickGoalMs));
}

void AddCtlRows(ResultsTable& table, const CtlOneShot& ctl) {
    const std::string runs = " (simulated board file, median of " + std::to_string(ctl.runs) + ")";
    // The floor column holds `sleep 0.05`, spawned and reaped the same way.
    ResultsTable::Row over{"tarnwick-ctl on 1, start to exit - 50 ms" + runs,
                           Fixed(ctl.median_over_ms, 2, "ms"),
                           {},
                           Fixed(ctl.floor_median_over_ms, 2, "ms"),
                           Fixed(ctl.median_over_ms / ctl.floor_median_over_ms, 2),
                           "<= floor + " + Fixed(kCtlOverFloorGoalMs, 0, "ms"),
                           ctl.median_over_ms <= ctl.floor_median_over_ms + kCtlOverFloorGoalMs};
    // The verdict rests on the difference, not on the ratio shown beside it: with a floor of 1.20
    // ms, a figure of 2.10 ms is within the allowed 2.20 ms although its ratio is 1.75.
    table.Add(std::move(over));
    table.Add(Compared("tarnwick-ctl on 1, cpu time" + runs, ctl.median_cpu_ms,
                       ctl.floor_median_cpu_ms, 2, "ms", std::nullopt));
}

void AddMqttRows(ResultsTable& table, const MqttComparison& comparison) {
    using Figures = MqttBridgeFigures;
    const SideBySide<MqttBridgeFigures>& mqtt = comparison.services;
    // The label takes its count from this build's run but heads the baseline's cell too, so both
    // builds must be measured with the same number of commands. The other groups that show a
    // baseline rely on the same.
    const std::string over = " (loopback Mosquitto, simulated board, " +
                             std::to_string(mqtt.tarnwick.commands) + " commands)";
    table.Add(BothAlone(
        "tarnwickd command to state - 50 ms, median" + over, mqtt,
        +[](const Figures& f) { return f.median_over_ms; }, 2, "ms", kMqttMedianGoalMs));
    // The floor column holds the Python echo's command to state, which
    // latches nothing, on the same broker in the same turns.
    ResultsTable::Row python = Both(
        Compared("tarnwickd command to state - 50 ms, median; floor: a Python paho client "
                 "echoing each command as its state" +
                     over,
                 mqtt.tarnwick.median_over_ms, comparison.python_median_ms, 2, "ms", std::nullopt),
        mqtt, +[](const Figures& f) { return f.median_over_ms; }, 2, "ms");
    // Set by hand because the rule is to be no slower than the echo, with no fixed limit. The
    // strobe is already out of our figure and the echo has none, so the two compare directly: 1.4
    // ms against a floor of 1.9 ms meets the goal.
    python.goal = "<= floor";
    python.met = mqtt.tarnwick.median_over_ms <= comparison.python_median_ms;
    table.Add(std::move(python));
    table.Add(BothAlone(
        "tarnwickd command to state - 50 ms, p99" + over, mqtt,
        +[](const Figures& f) { return f.p99_over_ms; }, 2, "ms", kMqttP99GoalMs));
    table.Add(BothAlone(
        "tarnwickd states published per one-relay command" + over, mqtt,
        +[](const Figures& f) { return f.messages_per_command; }, 1, "",
        kMqttMessagesPerCommandGoal));
    const std::string idle = " (over " + std::to_string(mqtt.tarnwick.idle.count()) +
                             " s with a keepalive ping and a watch client)";
    // Scaled to 10 s so that the goal holds for any idle time measured: 1.8 ms over 60 s gives 1.8
    // * 10 / 60 = 0.3 ms. The idle time must not be zero.
    table.Add(BothAlone(
        "tarnwickd idle cpu time per 10 s, process CPU clock" + idle, mqtt,
        +[](const Figures& f) { return f.idle_cpu_ms * 10 / static_cast<double>(f.idle.count()); },
        3, "ms", kMqttIdleCpuGoalMs));
    table.Add(BothAlone(
        "tarnwickd idle wake-ups per 30 s keepalive, voluntary context switches" + idle, mqtt,
        +[](const Figures& f) {
            // The casts keep the fraction that a whole-number division would drop: 5 wake-ups in
            // 60 s give 5 * 30 / 60 = 2.5, which misses the goal of 2.
            return static_cast<double>(f.idle_wakeups) * kMqttKeepaliveSeconds /
                   static_cast<double>(f.idle.count());
        },
        1, "", kMqttIdleWakeupsPerKeepaliveGoal));
    table.Add(BothAlone(
        "tarnwickd peak RSS (VmHWM, after the commands and the idle time)", mqtt,
        +[](const Figures& f) { return f.peak_rss_mib; }, 1, "MiB", kMqttRssGoalMib));
}

void AddServiceSocketRows(ResultsTable& table, const SideBySide<ServiceSocketFigures>& service) {
    using Figures = ServiceSocketFigures;
    const ServiceSocketFigures& ours = service.tarnwick;
    const std::string runs = " (simulated board file, median of " + std::to_string(ours.runs) + ")";
    // The floor column holds ctl claiming the port itself, as it does without
    // a service, timed in the same turns.
    const double ratio = ours.ctl_median_over_ms / ours.claiming_median_over_ms;
    // The two empty cells after the label are this build's and the baseline's figures, which Both
    // fills in. The floor comes from the same run as the figure, so the ratio is taken from this
    // build's own two medians.
    table.Add(Both(
        {"tarnwick-ctl on 1 through tarnwickd, start to exit - 50 ms" + runs,
         {},
         {},
         Fixed(ours.claiming_median_over_ms, 2, "ms"),
         Fixed(ratio, 2),
         "ratio <= 1.00",
         ratio <= 1.0},
        service, +[](const Figures& f) { return f.ctl_median_over_ms; }, 2, "ms"));
    // The floor cell above has room for this build's claiming time only; this row shows it for
    // both builds, so a shift in the floor itself can be seen.
    table.Add(Both(
        {"tarnwick-ctl on 1 claiming the port itself, the floor above" + runs,
         {},
         {},
         {},
         {},
         {},
         std::nullopt},
        service, +[](const Figures& f) { return f.claiming_median_over_ms; }, 2, "ms"));
    const std::string commands = " (" + std::to_string(ours.commands) + " toggles)";
    table.Add(BothAlone(
        "tarnwickd socket command to watch line - 50 ms, median" + commands, service,
        +[](const Figures& f) { return f.watch_median_over_ms; }, 3, "ms", kWatchMedianGoalMs));
    table.Add(BothAlone(
        "tarnwickd socket command to watch line - 50 ms, p99" + commands, service,
        +[](const Figures& f) { return f.watch_p99_over_ms; }, 3, "ms", kMqttP99GoalMs));
    table.Add(BothAlone(
        "tarnwickd peak RSS with " + std::to_string(ours.watchers) +
            " watch clients (VmHWM, no broker)",
        service, +[](const Figures& f) { return f.peak_rss_mib; }, 1, "MiB", kServiceRssGoalMib));
}

void AddHttpRows(ResultsTable& table, const HttpComparison& http) {
    using Figures = HttpFigures;
    // The services come as a pair of builds, while nginx was measured once and serves as the floor
    // for the rate and the p99 of the status request.
    const SideBySide<HttpFigures>& both = http.services;
    const HttpFigures& ours = both.tarnwick;
    const std::string requests = " (" + std::to_string(ours.requests) + " requests, keep-alive)";
    table.Add(BothAlone(
        "tarnwickd PUT /relay/1/value to its 204 - 50 ms, median" + requests, both,
        +[](const Figures& f) { return f.put_median_over_ms; }, 3, "ms", kHttpMedianGoalMs));
    table.Add(BothAlone(
        "tarnwickd socket command to the event on a stream - 50 ms, median" + requests, both,
        +[](const Figures& f) { return f.event_median_over_ms; }, 3, "ms", kHttpMedianGoalMs));
    // The floor column holds nginx serving the same JSON as a file.
    ResultsTable::Row rate = Both(
        Compared("tarnwickd GET /api/v1/status per second (wrk, 10 keep-alive connections, "
                 "median of " +
                     std::to_string(http.wrk_runs) +
                     " runs in turns; floor: nginx, the same JSON as a file)",
                 ours.status.per_second, http.nginx.per_second, 0, "", std::nullopt),
        both, +[](const Figures& f) { return f.status.per_second; }, 0, "");
    rate.goal = "ratio >= " + Fixed(kHttpRateOfFloorGoal, 2);
    // More is better here, so the comparison is turned round: with nginx at 40000 requests per
    // second, 20000 or more meet the goal.
    rate.met = ours.status.per_second >= kHttpRateOfFloorGoal * http.nginx.per_second;
    table.Add(std::move(rate));
    // No goal of its own; the p99 is there to read beside the rate, which carries the verdict.
    table.Add(Both(
        Compared("tarnwickd GET /api/v1/status p99 (wrk, as above)", ours.status.p99_ms,
                 http.nginx.p99_ms, 2, "ms", std::nullopt),
        both, +[](const Figures& f) { return f.status.p99_ms; }, 2, "ms"));
    table.Add(BothAlone(
        "tarnwickd peak RSS with " + std::to_string(ours.streams) + " event streams (VmHWM)", both,
        +[](const Figures& f) { return f.streams_rss_mib; }, 1, "MiB", kHttpStreamsRssGoalMib));
    table.Add(BothAlone(
        "tarnwickd cpu time per latch sent to " + std::to_string(ours.streams) + " event streams",
        both, +[](const Figures& f) { return f.cpu_per_latch_ms; }, 3, "ms",
        kCpuPerLatchToStreamsGoalMs));
    // Goes through Alone, so the baseline's cell stays empty in this row.
    table.Add(Alone("tarnwickd GET /metrics with " + std::to_string(ours.streams) +
                        " event streams open, median" + requests,
                    ours.metrics_median_ms, 3, "ms", kMetricsMedianGoalMs));
}

void AddBacklogRows(ResultsTable& table, const SideBySide<BacklogFigures>& backlog) {
    using Figures = BacklogFigures;
    const Figures& ours = backlog.tarnwick;
    const std::string queued = " (" + std::to_string(ours.mqtt_commands) + " MQTT commands and " +
                               std::to_string(ours.socket_clients) +
                               " socket clients' toggles queued, over " +
                               std::to_string(ours.window.count()) + " s)";
    // The figures of this group may be lower bounds, for instance a pulse not seen to end, so they
    // go through BothAtMost, where such a figure is marked "over" and misses its goal.
    table.Add(BothAtMost(
        "tarnwickd 500 ms pulse started before a backlog, its length on the trace" + queued,
        backlog, +[](const Figures& f) { return f.pulse_ms; }, 1, kBackloggedPulseGoalMs));
    table.Add(BothAtMost(
        "tarnwickd socket status meanwhile, p99 (" + std::to_string(ours.status_samples) +
            " sent, each once the one before was answered)",
        backlog, +[](const Figures& f) { return f.socket_status_p99_ms; }, 2,
        kBackloggedStatusP99GoalMs));
    // Held to the same goal as the socket's status, so neither door may fall behind the other's
    // limit during the backlog.
    table.Add(BothAtMost(
        "tarnwickd GET /api/v1/status meanwhile, p99 (keep-alive, in turns with the above)",
        backlog, +[](const Figures& f) { return f.http_status_p99_ms; }, 2,
        kBackloggedStatusP99GoalMs));
}

void AddLoginGuessRows(ResultsTable& table, const SideBySide<LoginGuessFigures>& guesses) {
    using Figures = LoginGuessFigures;
    const Figures& ours = guesses.tarnwick;
    const std::string load = " (" + std::to_string(ours.guesses_per_second) +
                             " wrong HTTP Basic logins a second from one address, yescrypt; " +
                             std::to_string(ours.rounds) + " samples)";
    table.Add(BothAtMost(
        "tarnwickd socket status, p99" + load, guesses,
        +[](const Figures& f) { return f.socket_status_p99_ms; }, 2, kGuessedDoorsP99GoalMs));
    // The strobe is already out of this figure, which lets it share one goal with the socket
    // status above.
    table.Add(BothAtMost(
        "tarnwickd MQTT command to state - 50 ms, p99" + load, guesses,
        +[](const Figures& f) { return f.mqtt_p99_over_ms; }, 2, kGuessedDoorsP99GoalMs));
}

void AddSlowlorisRows(ResultsTable& table, const SideBySide<SlowlorisFigures>& slowloris) {
    using Figures = SlowlorisFigures;
    const Figures& ours = slowloris.tarnwick;
    // The label gives the held-open counts of both builds, this build's first, because an answer
    // time means something else when a build has dropped part of the connections.
    table.Add(BothAtMost(
        "tarnwickd GET /api/v1/status from 127.0.0.2, connect to answer, with " +
            std::to_string(ours.connections) + " slowloris connections from 127.0.0.1 (" +
            std::to_string(ours.held_open) + " and " +
            std::to_string(slowloris.baseline.held_open) + " held open)",
        slowloris, +[](const Figures& f) { return f.fresh_answer_ms; }, 2, kFreshClientGoalMs));
}

void AddInterlockRows(ResultsTable& table, const InterlockFigures& interlock) {
    const std::string runs = " (interlock of 3 and 4, " + Fixed(interlock.gap_ms, 0, "ms") +
                             " gap, on 3 with 4 on, " + std::to_string(interlock.runs) +
                             " runs, simulated board)";
    const std::string writes =
        "tarnwickd interlocked switch, first latch's data write to the second's on the trace "
        "- the gap, ";
    // The write figures arrive with the gap already taken off, so they go in as they are; the
    // answer figures below are whole times and still need the expected time subtracted.
    table.Add(Alone(writes + "median" + runs, interlock.writes_median_over_ms, 3, "ms",
                    kInterlockMedianGoalMs));
    table.Add(Alone(writes + "worst" + runs, interlock.writes_worst_over_ms, 3, "ms",
                    kInterlockWorstGoalMs));
    // The gap runs from the first latch's data write, so the first strobe
    // lies within it: the answer comes one strobe after the gap.
    const double expected_ms = interlock.gap_ms + board::RelayController::kStrobeTimeMs;
    const std::string answer = "tarnwickd interlocked switch, socket request to answer - (gap + " +
                               Fixed(board::RelayController::kStrobeTimeMs, 0, "ms") + "), ";
    // With a gap of 200 ms and a strobe of 50 ms the expected time is 250 ms, so a median answer
    // of 250.6 ms is entered as 0.6 ms and meets the goal of 1 ms.
    table.Add(Alone(answer + "median" + runs, interlock.answer_median_ms - expected_ms, 3, "ms",
                    kInterlockAnswerMedianGoalMs));
    table.Add(Alone(answer + "worst" + runs, interlock.answer_worst_ms - expected_ms, 3, "ms",
                    kInterlockAnswerWorstGoalMs));
}

void AddRuleCheckRows(ResultsTable& table, const RuleCheckFigures& rules) {
    const std::string commands =
        " (on / off / toggle, latch completed at once, port doing nothing, median of "
        "repetitions of " +
        std::to_string(rules.commands) + ")";
    // The floor column holds the same commands under the empty profile.
    table.Add(
        Compared("executor command under a full board profile; floor: the empty profile" + commands,
                 rules.full_ns / 1e3, rules.empty_ns / 1e3, 3, "us", std::nullopt));
    // The goal bears on the difference, as the cost of the command itself is in both figures: 4200
    // ns less 3100 ns is 1.1 us for the rules. Noise can make a very small difference negative,
    // which also counts as met.
    table.Add(Alone("executor command, full profile minus empty: the rule check" + commands,
                    (rules.full_ns - rules.empty_ns) / 1e3, 3, "us", kRuleCheckGoalUs));
}

void AddRecordRows(ResultsTable& table, const RecordFigures& record) {
    const std::string commands =
        " (a viewer's pulse, refused at the entry without a latch, median of repetitions of " +
        std::to_string(record.commands) + "; floor: the same logged as a plain line)";
    // Figures come in nanoseconds and are divided by 1e3 to match the unit shown and the goal in
    // microseconds. This row gives the ratio only; the verdict is in the next one.
    table.Add(
        Compared("command recorded: journal fields to a journal socket, history, its file "
                 "and metrics" +
                     commands,
                 record.record_ns / 1e3, record.plain_ns / 1e3, 3, "us", std::nullopt));
    // 14000 ns against 3000 ns is a ratio of 4.67, yet only 11 us are added, well within the 20 us
    // allowed.
    table.Add(Alone("command recorded minus plain: what recording adds" + commands,
                    (record.record_ns - record.plain_ns) / 1e3, 3, "us", kRecordGoalUs));
}

void AddStateFileRows(ResultsTable& table, const StateFileFigures& state) {
    const std::string commands = " (" + std::to_string(state.commands) +
                                 " toggles each, in turns; floor: the same service without "
                                 "a state folder)";
    // Builds one row whose goal is an allowance in milliseconds on top of the floor: with 0.40 ms
    // without the folder, 0.48 ms with it meets an allowance of 0.1 ms. It holds `table` and
    // `commands` by reference, so it must not outlive this function.
    const auto row = [&table, &commands](const std::string& name, double kept, double bare,
                                         double goal_ms) {
        // The ratio is still shown, but with the strobe taken off both figures are small, and a
        // ratio of small figures swings widely; the verdict therefore uses the difference.
        ResultsTable::Row compared = Compared(name + commands, kept, bare, 3, "ms", std::nullopt);
        compared.goal = "<= floor + " + Fixed(goal_ms, 1, "ms");
        compared.met = kept <= bare + goal_ms;
        table.Add(std::move(compared));
    };
    row("tarnwickd socket command to answer - 50 ms with a state folder (fsync per latch), median",
        state.kept_median_over_ms, state.bare_median_over_ms, kStateFileMedianGoalMs);
    // The p99 has a wider allowance than the median, 1 ms against 0.1 ms, so a few slow syncs do
    // not fail the row.
    row("tarnwickd socket command to answer - 50 ms with a state folder (fsync per latch), p99",
        state.kept_p99_over_ms, state.bare_p99_over_ms, kStateFileP99GoalMs);
}

}  // namespace bench
