/*
 * Runs the service as a child process in a temporary folder and reads back what it did from the
 * files there. The constructor makes the folder, Launch builds the arguments and environment that
 * point the service into it, and Start keeps the process and waits for its log. The readers open
 * the log, board file or trace afresh on each call, so a result is a snapshot that may change
 * while the service runs.
 */
#include "service_run.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace mqtttest {

namespace {

// The "port $378 ..." line of the board file.
bool ReadBoard(const std::string& path, unsigned& latched, long& latches) {
    const std::string text = ReadFile(path);
    const std::size_t line = text.find("port $378 ");
    // True only when both numbers were read: the %* fields are matched but not stored, so they
    // don't count towards the 2. "port $378 data 05 control 0c latched 05 latches 3" gives latched
    // 5 and latches 3.
    return line != std::string::npos &&
           std::sscanf(text.c_str() + line, "port $378 data %*x control %*x latched %x latches %ld",
                       &latched, &latches) == 2;
}

}  // namespace

ServiceRun::ServiceRun() {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char folder[] = "/tmp/tarnwickd-run-XXXXXX";
    if (!mkdtemp(folder)) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = folder;
    Write("empty.conf", "");
    Write("board.conf", "");
}

ServiceRun::~ServiceRun() {
    // Members are destroyed only after this body, so the process is let go here, before the folder
    // holding its log and trace is removed.
    process_.reset();
    std::filesystem::remove_all(folder_);
}

void ServiceRun::Write(const std::string& name, const std::string& text) const {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before Write returns.
    std::ofstream(Path(name)) << text;
}

std::unique_ptr<ChildProcess> ServiceRun::Launch(
    const std::vector<std::string>& extra, const std::map<std::string, std::string>& environment,
    const std::string& log) const {
    std::vector<std::string> argv = {TARNWICKD_BINARY, "--config", Path("empty.conf")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> env = {{"LPTIO_DRIVER", "sim"},
                                              {"LPTIO_SIM_FILE", Path("board")},
                                              {"LPTIO_TRACE", Path("trace")},
                                              {"TARNWICK_BOARD_CONFIG", Path("board.conf")},
                                              {"TARNWICK_SOCKET_DIR", Path("sockets")}};
    // The caller's entries come last and replace a default of the same name.
    for (const auto& [name, value] : environment) {
        env[name] = value;
    }
    return std::make_unique<ChildProcess>(argv, env, Path(log));
}

ChildProcess& ServiceRun::Start(const std::vector<std::string>& extra,
                                const std::map<std::string, std::string>& environment) {
    // Held in the member before the wait, so the process still has an owner when the wait fails
    // and throws.
    process_ = Launch(extra, environment);
    if (!WaitForLog("control socket: listening on " + SocketPath())) {
        throw std::runtime_error("the service did not start:\n" + Log());
    }
    return *process_;
}

std::string ServiceRun::Log(const std::string& name) const {
    return ReadFile(Path(name));
}

bool ServiceRun::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
    // Reads the whole log again on each try, so text logged before the call counts too.
    return Eventually([&] { return Log().find(text) != std::string::npos; }, timeout);
}

int ServiceRun::Latched() const {
    unsigned latched = 0;
    long latches = 0;
    return ReadBoard(Path("board"), latched, latches) ? static_cast<int>(latched) : -1;
}

long ServiceRun::Latches() const {
    unsigned latched = 0;
    long latches = 0;
    return ReadBoard(Path("board"), latched, latches) ? latches : 0;
}

std::vector<std::pair<long, int>> ServiceRun::DataWrites() const {
    std::istringstream trace(ReadFile(Path("trace")));
    std::vector<std::pair<long, int>> writes;
    std::string time, kind, port, value;
    while (trace >> time >> kind >> port >> value) {
        // A record is four fields split at white space: "1500 W 0x0378 0x05" gives {1500, 5}.
        if (kind == "W" && port == "0x0378") {
            writes.emplace_back(std::stol(time), std::stoi(value, nullptr, 16));
        }
    }
    return writes;
}

std::vector<long> ServiceRun::StrobeWidths() const {
    std::istringstream trace(ReadFile(Path("trace")));
    std::vector<long> widths;
    long low_since = -1;  // none: the strobe is high
    std::string time, kind, port, value;
    while (trace >> time >> kind >> port >> value) {
        if (kind != "W" || port != "0x037A") {
            continue;
        }
        // Bit 0 of the control byte tells the level: 0x0C at 100 is low, 0x0D at 105 is high,
        // which gives a width of 5.
        const bool high = (std::stoi(value, nullptr, 16) & 0x01) != 0;
        if (!high) {
            low_since = std::stol(time);
        } else if (low_since >= 0) {
            // A high write with no low one before it adds nothing, and a low still open at the end
            // of the trace is not counted.
            widths.push_back(std::stol(time) - low_since);
            low_since = -1;
        }
    }
    return widths;
}

}  // namespace mqtttest
