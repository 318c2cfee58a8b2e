#include "bench/measured_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bench/process_reading.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kPidTimeout{10};
const char* const kPidLine = "bench-pid ";

std::vector<std::string> ThroughShell(const std::vector<std::string>& argv) {
    std::vector<std::string> shell = {"/bin/sh", "-c",
                                      std::string("echo ") + kPidLine + "$$; exec \"$@\"", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}

}  // namespace

MeasuredProcess::MeasuredProcess(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& environment)
    : child_(ThroughShell(argv), environment, ChildProcess::Stderr::kWithOutput) {
    AwaitLine(kPidLine, kPidTimeout);
    const std::size_t at = output_.find(kPidLine);
    pid_ = static_cast<pid_t>(std::stol(output_.substr(at + std::strlen(kPidLine))));
}

void MeasuredProcess::AwaitLine(const std::string& prefix, std::chrono::seconds timeout) {
    if (!child_.ReadUntilLine(output_, prefix, std::chrono::steady_clock::now() + timeout)) {
        throw std::runtime_error("no line starting '" + prefix + "' within " +
                                 std::to_string(timeout.count()) + " s:\n" + output_);
    }
}

double MeasuredProcess::CpuMs() const {
    clockid_t clock{};
    timespec time{};
    if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &time) != 0) {
        throw std::runtime_error("cannot read the CPU clock of process " + std::to_string(pid_));
    }
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

double MeasuredProcess::StatusField(const std::string& key) const {
    return ProcField("/proc/" + std::to_string(pid_) + "/status", key);
}

double MeasuredProcess::PeakRssMib() const {
    return StatusField("VmHWM:") / 1024.0;
}

long MeasuredProcess::VoluntarySwitches() const {
    return static_cast<long>(StatusField("voluntary_ctxt_switches:"));
}

void MeasuredProcess::StopCleanly(std::chrono::seconds timeout) {
    ::kill(pid_, SIGTERM);
    if (!child_.ReadUntilEnd(output_, std::chrono::steady_clock::now() + timeout)) {
        throw std::runtime_error("still running " + std::to_string(timeout.count()) +
                                 " s after SIGTERM:\n" + output_);
    }
    rusage ignored{};
    const int status = child_.Wait(ignored);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("stopped with wait status " + std::to_string(status) +
                                 " after SIGTERM:\n" + output_);
    }
}

}  // namespace bench
