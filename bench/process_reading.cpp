/*
 * Walks /proc to find the harness's children by name, and takes a snapshot of what one process has
 * used so far. ReadProcess joins the CPU clock with four ProcField lookups, each of which opens
 * and scans its file anew, so the values of one reading are taken at slightly different moments. A
 * failed clock call or a missing key throws instead of yielding zero, while the search for
 * children skips entries that vanish during the walk.
 */
#include "bench/process_reading.h"

#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

std::vector<pid_t> ChildrenCalled(const std::string& name) {
    const pid_t parent = ::getpid();
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t open = text.find('(');
        // The last ')' ends the name: "7 (a) b) S 5" gives the name "a) b" and leaves " S 5" to
        // parse.
        const std::size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) {
            continue;  // gone meanwhile
        }
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        // A zombie is one the harness has not reaped yet: nothing runs there.
        if (rest >> state >> ppid && ppid == parent && state != 'Z' &&
            text.substr(open + 1, close - open - 1) == name) {
            found.push_back(static_cast<pid_t>(std::stol(pid)));
        }
    }
    return found;
}

double ProcField(const std::string& path, const std::string& key) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string name;
        double value = 0;
        // A line whose second word is not a number is skipped. A unit after the number, as in
        // "VmHWM: 2048 kB", is left unread.
        if (words >> name >> value && name == key) {
            return value;
        }
    }
    throw std::runtime_error("no " + key + " in " + path);
}

ProcessReading ReadProcess(pid_t pid) {
    clockid_t clock{};
    timespec time{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &time) != 0) {
        throw std::runtime_error("cannot read the CPU clock of process " + std::to_string(pid));
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    // 2 s and 500000000 ns make 2500 ms. The first two files count in KiB, so dividing by 1024
    // gives MiB; io counts bytes, so the same divisor gives KiB.
    return {static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6,
            ProcField(proc + "/status", "VmHWM:") / 1024.0,
            ProcField(proc + "/smaps_rollup", "Pss:") / 1024.0,
            ProcField(proc + "/io", "rchar:") / 1024.0, ProcField(proc + "/io", "wchar:") / 1024.0};
}

}  // namespace bench
