#pragma once

#include <string>

namespace bench {

// What tarnwickd's HTTP door costs, on the simulated board without a broker.
struct HttpFigures {
    int requests = 0;
    double put_median_over_ms = 0;    // PUT /relay/1/value to its 204, minus 50 ms
    double event_median_over_ms = 0;  // a socket command to the stream's event, minus 50 ms
    double status_per_second = 0;     // GET /api/v1/status, wrk, 10 keep-alive connections
    double status_p99_ms = 0;
    double floor_per_second = 0;  // the same JSON from busybox httpd, a static-file server
    double floor_p99_ms = 0;
    int streams = 0;
    double streams_rss_mib = 0;   // VmHWM with `streams` event streams open
    double cpu_per_latch_ms = 0;  // the service's CPU per latch sent to them all
};

// Starts `service` with HTTP on a free loopback port and measures the rows
// above; `wrk` and `busybox` are Debian's programs. Throws
// std::runtime_error when any step fails.
HttpFigures MeasureHttp(const std::string& service, int requests, int streams);

}  // namespace bench
