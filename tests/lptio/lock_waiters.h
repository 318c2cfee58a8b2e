#pragma once

#include <chrono>
#include <string>

namespace lptiotest {

// Waits up to `limit` until the kernel's lock table (/proc/locks) shows a
// flock(2) request queued on the file at `path`: someone is then blocked in
// flock until the holder lets go. False when none was seen in time.
bool AwaitFlockWaiter(const std::string& path, std::chrono::milliseconds limit);

}  // namespace lptiotest
