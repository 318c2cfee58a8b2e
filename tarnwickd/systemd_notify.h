#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tarnwickd {

// Tells systemd how the service is doing (READY=1, STOPPING=1, RELOADING=1,
// STATUS=..., WATCHDOG=1) through the datagram socket named in
// NOTIFY_SOCKET, as sd_notify(3) documents it; without that variable (not
// started by systemd) every call does nothing. The protocol is a few lines,
// so the service does without libsystemd and its memory.
class SystemdNotifier {
public:
    // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID once.
    SystemdNotifier();
    ~SystemdNotifier();
    SystemdNotifier(const SystemdNotifier&) = delete;
    SystemdNotifier& operator=(const SystemdNotifier&) = delete;

    // One datagram of newline-separated assignments; false when it could
    // not be sent (systemd then sees nothing, which it reports itself).
    bool Send(std::string_view state) const;

    // How often systemd wants WATCHDOG=1 (WatchdogSec=) for this process;
    // nullopt when it wants none.
    std::optional<std::chrono::microseconds> WatchdogInterval() const { return watchdog_; }

private:
    int fd_ = -1;
    std::optional<std::chrono::microseconds> watchdog_;
};

}  // namespace tarnwickd
