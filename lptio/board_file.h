#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "lptio/simulated_ports.h"
#include "lptio/system_calls.h"

namespace lptio {

// A simulated board kept in a file (LPTIO_SIM_FILE), so that the window,
// tarnwick-ctl and tarnwickd share one board across processes. The file
// is locked (flock on this open of it, exclusive but for a reader of a file
// it may not write) like a claimed port: from Open until the BoardFile goes. Every Keep rewrites
// the whole text in place, in one write of a fixed length, so a process killed at any time leaves a
// whole, readable file.
//
// The holder also keeps a record lock (fcntl) on the file, which the kernel
// drops with the process: it, and not the pid the file records, names the
// holder in the busy message of the next one.
class BoardFile : public BoardStore {
public:
    struct Opened {
        std::unique_ptr<BoardFile> file;  // null when it cannot be used
        SimulatedPorts ports{};           // what the file held
        std::string error;                // the operator message when it cannot
    };

    // Opens `path` as SafeOpen does, creating it for a board at power-on
    // when it is missing or empty, and takes its lock, waiting up to
    // `claim_wait` while another process holds it (at once when zero). Fails
    // with a message naming the file when it is refused, cannot be opened or
    // locked, is held (naming the holder's process id when the kernel knows
    // it) or is not a board file; a file that is not one is never reset.
    //
    // With `read_only`, for a caller that only reads the board, a file that
    // cannot be opened for writing is opened for reading under a shared
    // lock; its register writes are then refused. A later write that fails
    // or is refused is said on `diagnostics`, once until one succeeds again;
    // `diagnostics` must outlive the BoardFile.
    static Opened Open(const std::string& path, std::shared_ptr<SystemCalls> system,
                       std::chrono::milliseconds claim_wait, bool read_only,
                       std::ostream& diagnostics);

    // Writes that nobody holds the board any more, then lets go of the lock.
    ~BoardFile() override;

    BoardFile(const BoardFile&) = delete;
    BoardFile& operator=(const BoardFile&) = delete;

    bool Keep(const SimulatedPorts& ports) override;

private:
    // `read_only_error` is why the file is open only for reading, 0 when
    // it takes writes.
    BoardFile(std::string path, std::shared_ptr<SystemCalls> system, int fd, int read_only_error,
              std::ostream& diagnostics);

    // Writes `ports` with `holder_pid`; returns 0 or -errno (-EIO for a
    // short write).
    int Store(const SimulatedPorts& ports, int holder_pid);

    std::string path_;
    std::shared_ptr<SystemCalls> system_;
    int fd_;
    int read_only_error_;
    std::ostream& diagnostics_;
    SimulatedPorts ports_{};
    bool write_failed_ = false;
};

}  // namespace lptio
