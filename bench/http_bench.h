#pragma once

#include <string>

#include "bench/service_programs.h"
#include "bench/wrk_run.h"

namespace bench {

// What tarnwickd's HTTP door costs, on the simulated board without a broker.
struct HttpFigures {
    int requests = 0;
    double put_median_over_ms = 0;    // PUT /relay/1/value to its 204, minus 50 ms
    double event_median_over_ms = 0;  // a socket command to the stream's event, minus 50 ms
    WrkResult status;                 // GET /api/v1/status, the median of the wrk runs
    int streams = 0;
    double streams_rss_mib = 0;   // VmHWM with `streams` event streams open
    double cpu_per_latch_ms = 0;  // the service's CPU per latch sent to them all
    // GET /metrics to its whole answer with the streams open, median; this
    // build's only, the baseline has no metrics.
    double metrics_median_ms = 0;
};

struct HttpComparison {
    SideBySide<HttpFigures> services;
    WrkResult nginx;   // the same JSON as a static file from nginx, the floor
    int wrk_runs = 0;  // on each of the three, in turns
};

// Starts both builds' services with HTTP on free loopback ports and
// measures the rows above for each, in turns where the samples allow;
// `nginx` is Debian's, unpacked, and `wrk` Debian's program. Throws
// std::runtime_error when any step fails.
HttpComparison MeasureHttp(const std::string& tarnwick, const std::string& baseline,
                           const std::string& nginx, int requests, int streams);

}  // namespace bench
