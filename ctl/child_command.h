#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ctl {

// The program a hold runs, as a shell runs a command.
struct StartedChild {
    pid_t pid = -1;
    // errno of the fork or the exec when it could not be run; the child is
    // then gone.
    int error = 0;
};

// Starts `program` (its name looked up in PATH when it has no slash) in
// ctl's process group, with `mask` as its signal mask and SIGPIPE at its
// default, as from a shell; its standard streams are ctl's.
StartedChild StartChild(const std::vector<std::string>& program, const sigset_t& mask);

// The exit status a shell gives for the child `pid` once it has ended (its
// code, or 128+N for signal N); nothing while it runs.
std::optional<int> ReapChild(pid_t pid);

// What a shell exits with for a command it could not run: 127 when it was
// not found, else 126.
int CannotRunStatus(int error);

}  // namespace ctl
