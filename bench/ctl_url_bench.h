#pragma once

#include <string>

#include "bench/results_table.h"

namespace bench {

// What one `tarnwick-ctl --url http://127.0.0.1:PORT on 1` costs against
// tarnwickd's HTTP door, beside curl making the same request
// (POST /api/v1/commands), each spawned and reaped the same way.
struct CtlUrlFigures {
    int runs = 0;
    double ctl_median_ms = 0;  // spawn to reaped exit
    double ctl_median_cpu_ms = 0;
    double curl_median_ms = 0;
    double curl_median_cpu_ms = 0;
};

// Starts `service` with HTTP on a free loopback port and runs `ctl` and
// /usr/bin/curl `runs` times each, in turns. Throws std::runtime_error when
// a run fails.
CtlUrlFigures MeasureCtlOverHttp(const std::string& service, const std::string& ctl, int runs);

void AddCtlUrlRows(ResultsTable& table, const CtlUrlFigures& figures);

}  // namespace bench
