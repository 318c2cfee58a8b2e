/*
 * Runs wrk as a child process, picks the request rate and the 99% latency out of its report, and
 * reduces several runs to medians. A report that lacks either figure, or that mentions errors,
 * ends in an exception carrying the whole output.
 */
#include "bench/wrk_run.h"

#include <regex>
#include <stdexcept>

#include "bench/child_process.h"
#include "bench/statistics.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kWrkTimeout{30};
const char* const kWrkSeconds = "5";

// wrk chooses the unit by size: 850 us becomes 0.85 and 1.2 s becomes 1200.
double Milliseconds(const std::string& number, const std::string& unit) {
    const double value = std::stod(number);
    return unit == "us" ? value / 1e3 : unit == "s" ? value * 1e3 : value;
}

}  // namespace

WrkResult RunWrk(const std::string& url) {
    ChildProcess wrk({"wrk", "-t2", "-c10", "-d", kWrkSeconds, "--latency", url}, {},
                     ChildProcess::Stderr::kWithOutput);
    std::string output;
    if (!wrk.ReadUntilEnd(output, std::chrono::steady_clock::now() + kWrkTimeout)) {
        throw std::runtime_error("wrk did not end:\n" + output);
    }
    rusage ignored{};
    wrk.Wait(ignored);
    std::smatch rate;
    std::smatch p99;
    // The matches point into output, which must stay unchanged until the figures are converted.
    if (!std::regex_search(output, rate, std::regex(R"(Requests/sec:\s+([0-9.]+))")) ||
        !std::regex_search(output, p99, std::regex(R"(99%\s+([0-9.]+)(us|ms|s)\b)"))) {
        throw std::runtime_error("cannot read wrk's figures:\n" + output);
    }
    if (output.find("Non-2xx") != std::string::npos ||
        output.find("Socket errors") != std::string::npos) {
        throw std::runtime_error("wrk got errors from " + url + ":\n" + output);
    }
    return {std::stod(rate[1]), Milliseconds(p99[1], p99[2])};
}

WrkResult MedianOf(const std::vector<WrkResult>& runs) {
    std::vector<double> rates;
    std::vector<double> p99s;
    for (const WrkResult& run : runs) {
        rates.push_back(run.per_second);
        p99s.push_back(run.p99_ms);
    }
    // Each median is taken on its own, so the pair may combine two different runs.
    return {Median(rates), Median(p99s)};
}

}  // namespace bench
