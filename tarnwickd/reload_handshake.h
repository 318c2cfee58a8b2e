#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

struct signalfd_siginfo;

namespace tarnwickd {

// How `tarnwickd --reload PID` (the units' ExecReload=) learns that the
// running service has finished its reload, and whether it took: it queues
// SIGHUP with a value of its own, and the service, once the reload is done,
// queues kReloadDoneSignal back to the one process that asked so. A plain
// SIGHUP (kill -HUP) reloads too, and is answered by nothing.

// Sends the request to `pid` and waits up to `limit` for the answer;
// nullopt when the reload took, else why not.
std::optional<std::string> RequestReload(pid_t pid, std::chrono::seconds limit);

// Whether the SIGHUP in `info` came from RequestReload.
bool AsksForAnswer(const signalfd_siginfo& info);

// Tells the process that sent the SIGHUP in `info` (see AsksForAnswer)
// whether the reload took.
void AnswerReload(const signalfd_siginfo& info, bool took);

}  // namespace tarnwickd
