#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

// One program started with posix_spawn. Its standard output (and its
// standard error, unless discarded) comes back through one pipe. A child
// still running when this object goes away is killed and reaped.
class ChildProcess {
public:
    enum class Stderr { kWithOutput, kDiscard };

    // `argv[0]` is the program (a bare name is looked up in PATH).
    // `environment` entries ("NAME=value") are added to the harness's own
    // environment, replacing equal names. Throws std::runtime_error when the
    // program cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 Stderr stderr_mode);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Appends output to `output` until a complete line starting with
    // `prefix` (any line, for an empty prefix) is in it. Returns false when
    // the output closes or `deadline` passes first.
    bool ReadUntilLine(std::string& output, const std::string& prefix,
                       std::chrono::steady_clock::time_point deadline);

    // Appends output to `output` until the child closes it (normally by
    // exiting). Returns false when `deadline` passes first.
    bool ReadUntilEnd(std::string& output, std::chrono::steady_clock::time_point deadline);

    // Reaps the child (waiting for it) and returns its wait status; `usage`
    // receives what wait4 accounted for it.
    int Wait(rusage& usage);

    // Sends SIGTERM and reaps the child.
    void Stop();

private:
    enum class ReadResult { kData, kEnd, kTimeout };

    // One read of whatever output is there, waiting up to `deadline`.
    ReadResult ReadSome(std::string& output, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int output_fd_ = -1;
};

}  // namespace bench
