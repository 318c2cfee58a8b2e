#pragma once

#include <string>
#include <vector>

namespace bench {

struct WrkResult {
    double per_second = 0;
    double p99_ms = 0;
};

// Debian's wrk on `url`, the same options for every server it is run on:
// 2 threads, 10 keep-alive connections, 5 s. Returns its "Requests/sec:" and
// the 99% line of --latency. Throws std::runtime_error when wrk fails, when
// its figures cannot be read, or when any answer was not a 2xx.
WrkResult RunWrk(const std::string& url);

// The median rate and the median p99 of several runs. `runs` must not be empty.
WrkResult MedianOf(const std::vector<WrkResult>& runs);

}  // namespace bench
