#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lptio/posix_system_calls.h"
#include "lptio/system_calls.h"

namespace lptiotest {

// One ppdev ioctl a device received, with the byte it carried (after the
// call, for reads).
struct IoctlCall {
    unsigned long request;
    std::uint8_t value;
    friend bool operator==(const IoctlCall&, const IoctlCall&) = default;
};

// A ppdev device file as the fake kernel knows it.
struct FakeDevice {
    int open_error = 0;         // errno that open() fails with, 0 to succeed
    int claim_error = 0;        // errno that PPCLAIM fails with
    bool claim_blocks = false;  // PPCLAIM waits for the whole limit: another holds the port
    // PPCLAIMs on a descriptor whose earlier PPCLAIM timed out: the kernel
    // left that device on the port's waiting list, and would queue it twice.
    int claims_after_timeout = 0;
    int io_error = 0;  // errno that the register ioctls fail with
    std::uint8_t data = 0x00;
    std::uint8_t control = 0x00;
    int opens = 0;
    int closes = 0;
    std::vector<IoctlCall> ioctls;  // every ioctl, PPCLAIM and PPRELEASE included
};

struct IopermCall {
    unsigned long from;
    unsigned long count;
    bool enable;
    friend bool operator==(const IopermCall&, const IopermCall&) = default;
};

// System calls for tests: ppdev devices, I/O ports and the monotonic clock
// are simulated and recorded; any other path (a trace file, a board file)
// goes to the real file system, so the test can read back what was written.
class FakeSystemCalls : public lptio::SystemCalls {
public:
    FakeDevice& AddDevice(const std::string& path) { return devices_[path]; }
    FakeDevice& Device(const std::string& path) { return devices_.at(path); }

    int Open(const std::string& path, int flags, mode_t mode) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    // A claim that blocks moves the clock on by the whole limit.
    int IoctlWithin(int fd, unsigned long request, void* arg,
                    std::chrono::milliseconds limit) override;
    long Write(int fd, const void* data, std::size_t size) override;
    long ReadAt(int fd, void* data, std::size_t size, off_t offset) override;
    long WriteAt(int fd, const void* data, std::size_t size, off_t offset) override;
    off_t Seek(int fd, off_t offset, int whence) override;
    int Truncate(int fd, off_t length) override;
    int Status(const std::string& path, bool follow_symlink, struct stat& status) override;
    int StatusOf(int fd, struct stat& status) override;
    int LockWithin(int fd, lptio::LockKind kind, std::chrono::milliseconds limit) override;
    int RecordLock(int fd, int command, struct flock& lock) override;

    bool HasPortIo() const override { return has_port_io; }
    int Ioperm(unsigned long from, unsigned long count, bool enable) override;
    std::uint8_t Inb(std::uint16_t port) override;
    void Outb(std::uint8_t value, std::uint16_t port) override;

    // The clock stands still except where a test moves it, and a sleep
    // that succeeds moves it to its deadline.
    std::int64_t MonotonicNowNs() override { return now_ns; }
    int SleepUntilNs(std::int64_t deadline_ns) override;

    bool has_port_io = true;
    std::map<unsigned long, int> ioperm_errors;  // by first port
    std::vector<IopermCall> ioperm_calls;
    std::map<std::uint16_t, std::uint8_t> io_ports;  // what Inb reads; Outb sets it
    std::vector<std::pair<std::uint16_t, std::uint8_t>> outb_calls;

    std::int64_t now_ns = 1'000'000'000;
    // Called whenever a sleep or a blocked claim moves the clock, so that a
    // test can let the holder go at a given time.
    std::function<void()> on_clock_moved;
    std::deque<int> sleep_results;  // what the next sleeps return; 0 once empty
    std::vector<std::int64_t> sleep_deadlines;

    std::vector<std::chrono::milliseconds> claim_limits;  // of every IoctlWithin
    std::vector<std::chrono::milliseconds> lock_limits;   // of every LockWithin

    // Real files that cannot be opened for writing, as a file of mode 0444
    // for a user who is not root: such an open fails with EACCES.
    std::set<std::string> read_only_files;

    int write_error = 0;          // when set, Write and WriteAt fail with it
    std::size_t short_write = 0;  // when set, Write writes only this many bytes
    int write_calls = 0;          // of Write

private:
    static constexpr int kFirstFakeFd = 10000;

    lptio::PosixSystemCalls real_;  // for the files that are real
    std::map<std::string, FakeDevice> devices_;
    std::map<int, std::string> open_fds_;
    std::set<int> timed_out_fds_;
    int next_fd_ = kFirstFakeFd;
};

}  // namespace lptiotest
