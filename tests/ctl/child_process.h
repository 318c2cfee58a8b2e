#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ctltest {

// How a child process ended and what it printed.
struct Finished {
    int exit_code = -1;  // -1 when a signal killed it
    int killed_by = 0;   // the signal that killed it, else 0
    std::string out;
    std::string err;
};

// A program (argv[0], a path) started with exactly `environment`
// (NAME=value entries), its stdout going to `output_stem`.out, or to
// `stdout_fd` when one is given, and stderr to .err. It starts as from a
// shell: every signal at its default and none blocked, whatever the test's
// own are.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::filesystem::path& output_stem, int stdout_fd = -1);
    // Kills the process when the test left it running.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;

    // Waits for the process to end.
    Finished Wait();

private:
    pid_t pid_ = -1;
    std::filesystem::path out_path_;
    std::filesystem::path err_path_;
};

std::string ReadFile(const std::filesystem::path& path);

}  // namespace ctltest
