#pragma once

#include <sys/types.h>

#include <functional>

namespace testsupport {

// Returns true once thread `tid` of this process is asleep in poll(), as
// /proc reports it, or false as soon as `give_up` returns true; lets a test
// act only when a loop really waits. Throws std::runtime_error when /proc
// cannot tell.
bool AwaitBlockedInPoll(pid_t tid, const std::function<bool()>& give_up);

}  // namespace testsupport
