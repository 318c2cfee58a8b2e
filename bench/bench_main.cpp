// Runs every benchmark once, side by side, and prints one table. Progress
// goes to stderr, the table to stdout.

#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <string>

#include "bench/backlog_bench.h"
#include "bench/click_to_repaint_run.h"
#include "bench/ctl_one_shot.h"
#include "bench/ctl_url_bench.h"
#include "bench/figures_report.h"
#include "bench/fleet_bench.h"
#include "bench/fleet_report.h"
#include "bench/http_bench.h"
#include "bench/interlock_bench.h"
#include "bench/labgrid_bench.h"
#include "bench/latch_overhead.h"
#include "bench/login_guess_bench.h"
#include "bench/mqtt_round_trip.h"
#include "bench/results_table.h"
#include "bench/rule_check_bench.h"
#include "bench/service_programs.h"
#include "bench/service_socket_bench.h"
#include "bench/slowloris_bench.h"
#include "bench/startup_comparison.h"
#include "bench/state_file_bench.h"
#include "bench/strobe_width.h"
#include "bench/xvfb_server.h"

namespace {

// Both start-up comparisons take this count, so the offscreen and the Xvfb rows rest on equally
// many runs.
constexpr int kStartupRuns = 25;
constexpr int kStrobeLatches = 400;
constexpr int kClicks = 50;
// Shared by the plain tarnwick-ctl benchmark, the --url one and the control socket one, so a
// change here reaches all three.
constexpr int kCtlRuns = 50;
constexpr int kMqttCommands = 100;
constexpr int kSocketCommands = 100;
constexpr int kWatchClients = 100;
constexpr int kHttpRequests = 100;
constexpr int kEventStreams = 100;
// Longer than the 30 s MQTT keepalive, so that the idle time holds a ping.
constexpr std::chrono::seconds kMqttIdle{40};
// A backlog of a minute's latches, sampled for its first 10 s: long past
// the pulse's end, and short of the baseline's 50 s of latching.
constexpr int kBacklogMqttCommands = 1000;
// Each client queues one toggle, so either build is given 1000 + 100 = 1100 toggles behind the
// pulse.
constexpr int kBacklogSocketClients = 100;
// With a round of status requests at most every 20 ms, this allows no more than 10 s / 20 ms = 500
// samples of each kind.
constexpr std::chrono::seconds kBacklogWindow{10};
constexpr int kGuessesPerSecond = 25;
constexpr int kGuessRounds = 100;
constexpr std::chrono::seconds kGuessCap{30};
constexpr int kSlowlorisConnections = 256;
constexpr std::chrono::seconds kSlowlorisCap{10};
constexpr std::chrono::seconds kXvfbStartTimeout{30};
// About half a second a run: both switches wait out the gap.
constexpr int kInterlockRuns = 20;
constexpr int kStateFileCommands = 200;
// A lab's benches on one broker; each round is a strobe and the traffic after it.
constexpr int kFleetBoards = 50;
constexpr int kFleetRounds = 100;
// Each call latches twice at the service and waits twice at the waiting stub: about 12 s.
constexpr int kLabgridCalls = 50;
const char* const kSimulatedDriver = "LPTIO_DRIVER=sim";

// The local date at the time of the call. main calls it when it prints, so a run that passes
// midnight carries the day it ended. The text is 4 + 1 + 2 + 1 + 2 = 10 characters and a
// terminator, 11 of the 16 bytes.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
    return text;
}

// The machine is shared, so the table says how busy it was when the run began.
std::string Machine() {
    utsname name{};
    ::uname(&name);
    double load[1] = {0};
    ::getloadavg(load, 1);
    // The fields of utsname are char arrays, so the first is made a std::string for the + signs to
    // join text. The processor count is of those online now.
    return std::string(name.sysname) + " " + name.release + " " + name.machine + ", " +
           std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cpus, load average " +
           bench::Fixed(load[0], 2) + " at the start";
}

}  // namespace

// Each benchmark returns its figures before its rows are added, and the steps run one after
// another, so they do not compete for the CPUs. Exits with 0 once the table is printed, 1 if a
// step threw and 2 for a wrong number of arguments.
int main(int argc, char** argv) {
    // The program's own name and the eleven arguments of the usage text make 12; none of them is
    // optional.
    if (argc != 12) {
        std::cerr << "usage: " << argv[0]
                  << " TARNWICK_FIRST_PAINT BARE_WINDOW CLICK_TO_REPAINT TARNWICK_CTL"
                     " TARNWICKD BASELINE_COMMIT BASELINE_CTL BASELINE_TARNWICKD NGINX"
                     " MQTT_ECHO_PY LABGRID_ON_PY\n";
        return 2;
    }
    const std::string tarnwick = argv[1];
    const std::string bare = argv[2];
    const std::string click = argv[3];
    // The command line names the ctl before the service, but the struct takes the service first:
    // hence 5 before 4, and 8 before 7 for the baseline. Both are plain paths, so a swap would
    // still compile.
    const bench::ServicePrograms ours{argv[5], argv[4]};
    // Only printed in the heading, so the caller must name the commit that the baseline programs
    // were built from.
    const std::string baseline_commit = argv[6];
    const bench::ServicePrograms baseline{argv[8], argv[7]};
    const std::string nginx = argv[9];
    const std::string echo_script = argv[10];
    const std::string labgrid_script = argv[11];
    try {
        // Taken before the first benchmark, or the load average would include the load of the
        // benchmarks themselves.
        const std::string machine = Machine();
        // Lives inside the try, so a step that throws takes the rows gathered so far with it and
        // no partial table is printed.
        bench::ResultsTable table;
        std::cerr << "bench: start-up, offscreen platform\n";
        bench::AddStartupRows(
            table, "offscreen",
            bench::CompareStartup(tarnwick, bare, {"QT_QPA_PLATFORM=offscreen", kSimulatedDriver},
                                  kStartupRuns));
        {
            std::cerr << "bench: start-up, xcb on Xvfb\n";
            // The inner braces end this object's life before the strobe width is measured. It has
            // to outlive the comparison, whose windows open on the display it names.
            const bench::XvfbServer xvfb(kXvfbStartTimeout);
            bench::AddStartupRows(
                table, "xcb on Xvfb",
                bench::CompareStartup(
                    tarnwick, bare,
                    {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + xvfb.Display(), kSimulatedDriver},
                    kStartupRuns));
        }
        std::cerr << "bench: strobe width\n";
        bench::AddStrobeRows(table, bench::MeasureStrobeWidth(kStrobeLatches));
        std::cerr << "bench: latch overhead\n";
        // Neither this step nor the next two take a count, so the constants above do not change
        // how long they run.
        bench::AddLatchRows(table, bench::MeasureLatchOverhead());
        std::cerr << "bench: the board's rules in the executor\n";
        bench::AddRuleCheckRows(table, bench::MeasureRuleCheck());
        std::cerr << "bench: recording a command\n";
        bench::AddRecordRows(table, bench::MeasureRecording());
        std::cerr << "bench: click to repaint\n";
        bench::AddClickRow(table, bench::MeasureClickToRepaint(click, kClicks));
        std::cerr << "bench: tarnwick-ctl on 1\n";
        bench::AddCtlRows(table, bench::MeasureCtlOneShot(ours.ctl, kCtlRuns));
        std::cerr << "bench: tarnwick-ctl --url on 1, beside curl\n";
        bench::AddCtlUrlRows(table, bench::MeasureCtlOverHttp(ours.service, ours.ctl, kCtlRuns));
        // The service's figures, this build's and the baseline's in the same turns.
        std::cerr << "bench: tarnwickd's control socket\n";
        bench::AddServiceSocketRows(
            table,
            bench::MeasureServiceSocket(ours, baseline, kCtlRuns, kSocketCommands, kWatchClients));
        std::cerr << "bench: tarnwickd's interlocked switch\n";
        bench::AddInterlockRows(table,
                                bench::MeasureInterlockedSwitch(ours.service, kInterlockRuns));
        std::cerr << "bench: tarnwickd with a state folder and without\n";
        bench::AddStateFileRows(table, bench::MeasureStateFile(ours.service, kStateFileCommands));
        std::cerr << "bench: tarnwickd on a loopback broker\n";
        bench::AddMqttRows(table, bench::MeasureMqttBridge(ours.service, baseline.service,
                                                           echo_script, kMqttCommands, kMqttIdle));
        std::cerr << "bench: a fleet of tarnwickd on one broker\n";
        bench::AddFleetRows(table, bench::MeasureFleet(ours.service, kFleetBoards, kFleetRounds));
        std::cerr << "bench: tarnwickd's HTTP door\n";
        bench::AddHttpRows(table, bench::MeasureHttp(ours.service, baseline.service, nginx,
                                                     kHttpRequests, kEventStreams));
        std::cerr << "bench: labgrid's power driver on tarnwickd's HTTP door\n";
        bench::AddLabgridRows(table,
                              bench::MeasureLabgridOn(ours.service, labgrid_script, kLabgridCalls));
        std::cerr << "bench: tarnwickd with a backlog of queued commands\n";
        // Only the two services are passed, since the benchmark talks to them with its own socket,
        // MQTT and HTTP clients and needs no ctl. The builds take turns, each with its own window
        // of 10 s and up to 2 s more for a late answer.
        bench::AddBacklogRows(
            table, bench::MeasureBacklog(ours.service, baseline.service, kBacklogMqttCommands,
                                         kBacklogSocketClients, kBacklogWindow));
        std::cerr << "bench: tarnwickd under wrong HTTP logins\n";
        bench::AddLoginGuessRows(
            table, bench::MeasureLoginGuesses(ours.service, baseline.service, kGuessesPerSecond,
                                              kGuessRounds, kGuessCap));
        std::cerr << "bench: tarnwickd beside slowloris connections\n";
        bench::AddSlowlorisRows(
            table, bench::MeasureSlowloris(ours.service, baseline.service, kSlowlorisConnections,
                                           kSlowlorisCap));

        std::cout << "Tarnwick benchmarks, " << Today() << ", " << machine << "\n"
                  << "Baseline: tarnwickd and tarnwick-ctl of " << baseline_commit
                  << ", measured beside this build's\n\n";
        table.Print(std::cout);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench: " << error.what() << '\n';
        return 1;
    }
}
