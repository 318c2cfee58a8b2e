#pragma once

#include <string>
#include <vector>

namespace tarnwickd {

// The signals the service ends on the clean way: every one whose default
// action ends the process and that can be caught, but for SIGHUP (a
// reload), SIGPIPE (ignored: a closed connection is a failed write) and
// the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS),
// after which the program cannot be trusted to go on.
std::vector<int> StopSignals();

// SIGTERM and SIGINT: how a service manager or an operator asks for a stop,
// which ends with exit 0. Any other stop signal is a failure.
bool IsStopRequest(int signal);

// Ignores the stop signals from here on, which drops any still pending: for
// once the run is over, before the loop lets them go, so that one that came
// after its last turn does not end the process with the signal instead of
// the run's exit code.
void DropStopSignals();

// "SIGUSR1", "SIGRTMIN+2": the name an operator would give kill(1).
std::string SignalName(int signal);

}  // namespace tarnwickd
