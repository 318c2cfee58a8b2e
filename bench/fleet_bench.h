#pragma once

#include <string>

namespace bench {

// A lab's fleet on one broker: one tarnwickd per bench, each on a simulated
// board of its own, all on one loopback Mosquitto.
struct FleetFigures {
    int boards = 0;
    int rounds = 0;
    // Every board's relay set to its retained state, less the strobe, with
    // one command to every board at once in each round.
    double median_over_ms = 0;
    double p99_over_ms = 0;
    double broker_cpu_ms = 0;     // across the rounds
    double services_cpu_ms = 0;   // the services together, across the rounds
    double broker_rss_mib = 0;    // VmHWM, at the end
    double services_rss_mib = 0;  // the services' VmHWM added up, at the end
    // Their Pss added up, at the end: what the fleet holds, with the pages
    // of the binary and its libraries, which every service maps, once.
    double services_proportional_mib = 0;
    // Home Assistant's `online`, to the last board's republished discovery
    // configs and states; the service gathers announcements for a while
    // first (republish_wait), which the time includes.
    double discovery_ms = 0;
    double discovery_wait_ms = 0;
    long discovery_messages = 0;   // configs and states, all boards
    double discovery_in_kib = 0;   // what the broker read meanwhile, MQTT framing included
    double discovery_out_kib = 0;  // and wrote: to the subscribers, and its acknowledgements
    double discovery_broker_cpu_ms = 0;
    double discovery_services_cpu_ms = 0;
};

// Starts a Mosquitto on a free loopback port and `boards` services of
// `tarnwick` on it, each with a board name, socket folder and board file of
// its own, and for each board a client subscribed to its topics as Home
// Assistant is; switches one relay of every board at once `rounds` times,
// each round once every state of the one before is in, then announces Home
// Assistant's `online` and waits for every board's republish. Throws
// std::runtime_error when any step fails.
FleetFigures MeasureFleet(const std::string& tarnwick, int boards, int rounds);

}  // namespace bench
