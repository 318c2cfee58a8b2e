#pragma once

#include <signal.h>

#include <vector>

namespace ctl {

// The signals that a program run under a hold hears through ctl: SIGINT,
// SIGTERM, SIGHUP and SIGQUIT, which ctl passes on to it, and SIGCHLD, its
// end. They are blocked and read from a signalfd for as long as the object
// lives, so none is lost between two looks and none ends ctl while the
// relays are held. At most one instance per process.
class PassedSignals {
public:
    // Throws std::system_error when the signals cannot be taken.
    PassedSignals();
    // Unblocks them again; what came and was not taken is dropped: ctl
    // ends with its program's status, not by a signal its program heard too.
    ~PassedSignals();
    PassedSignals(const PassedSignals&) = delete;
    PassedSignals& operator=(const PassedSignals&) = delete;

    // Readable while a signal waits to be taken.
    int Fd() const { return fd_; }
    // The signals that came since the last look, in order; never blocks.
    std::vector<int> Take();
    // Blocks until a signal waits.
    void Wait() const;
    // The mask ctl had before: the program's own.
    const sigset_t& Original() const { return original_; }

    static bool Passed(int signal);

private:
    int fd_ = -1;
    sigset_t original_{};
    sigset_t blocked_{};
};

}  // namespace ctl
