/*
 * Simulates ppdev devices, I/O ports and the clock in memory, passes file work on to the real
 * system, and records calls for the tests to check. Open decides where a descriptor belongs: a
 * path added as a device gets a fake number, and Close and the two ioctl methods use open_fds_ to
 * get from that number back to the device. Errors are returned as negative errno values, but
 * SleepUntilNs returns its queued results unchanged.
 */
#include "fake_system_calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
// After sys/ioctl.h, which defines the _IO macros it uses.
#include <linux/ppdev.h>

#include <cerrno>

namespace lptiotest {

int FakeSystemCalls::Open(const std::string& path, int flags, mode_t mode) {
    const auto device = devices_.find(path);
    if (device == devices_.end()) {
        // An exclusive create of a file that exists says EEXIST first.
        const bool writes = (flags & O_ACCMODE) != O_RDONLY;
        if (writes && read_only_files.contains(path) && (flags & O_EXCL) == 0) {
            return -EACCES;
        }
        return real_.Open(path, flags, mode);
    }
    // A failed open is not counted in opens and uses up no descriptor number.
    if (device->second.open_error != 0) {
        return -device->second.open_error;
    }
    ++device->second.opens;
    // Fake numbers start at 10000, far above what the kernel usually hands out, and are not
    // reused, so a timeout noted for one descriptor cannot pass to a later one.
    open_fds_[next_fd_] = path;
    return next_fd_++;
}

int FakeSystemCalls::Close(int fd) {
    const auto open = open_fds_.find(fd);
    if (open == open_fds_.end()) {
        // Whatever is not an open fake descriptor is taken for a real one, which includes a fake
        // one closed a second time.
        return ::close(fd) < 0 ? -errno : 0;
    }
    ++devices_.at(open->second).closes;
    open_fds_.erase(open);
    timed_out_fds_.erase(fd);
    return 0;
}

int FakeSystemCalls::Ioctl(int fd, unsigned long request, void* arg) {
    const auto open = open_fds_.find(fd);
    if (open == open_fds_.end()) {
        return -EBADF;
    }
    FakeDevice& device = devices_.at(open->second);
    auto* byte = static_cast<std::uint8_t*>(arg);
    // Claim and release carry no byte, so arg is not read and 0 is recorded. They come before the
    // io_error check because that error is for register access only.
    if (request == PPCLAIM || request == PPRELEASE) {
        device.ioctls.push_back({request, 0});
        return request == PPCLAIM && device.claim_error != 0 ? -device.claim_error : 0;
    }
    if (device.io_error != 0) {
        // For a read that fails, this is whatever the caller's buffer held before the call.
        device.ioctls.push_back({request, *byte});
        return -device.io_error;
    }
    if (request == PPWDATA) {
        device.data = *byte;
    } else if (request == PPRDATA) {
        *byte = device.data;
    } else if (request == PPWCONTROL) {
        device.control = *byte;
    } else if (request == PPRCONTROL) {
        *byte = device.control;
    } else {
        return -ENOTTY;
    }
    // Recorded after the transfer, so that a read shows the value it returned.
    device.ioctls.push_back({request, *byte});
    return 0;
}

int FakeSystemCalls::IoctlWithin(int fd, unsigned long request, void* arg,
                                 std::chrono::milliseconds limit) {
    claim_limits.push_back(limit);
    const auto open = open_fds_.find(fd);
    if (open == open_fds_.end() || request != PPCLAIM) {
        return Ioctl(fd, request, arg);
    }
    FakeDevice& device = devices_.at(open->second);
    // Counted before the outcome is known, so a claim repeated after a timeout shows up even if it
    // now succeeds.
    if (timed_out_fds_.contains(fd)) {
        ++device.claims_after_timeout;
    }
    if (device.claim_blocks) {
        device.ioctls.push_back({request, 0});
        timed_out_fds_.insert(fd);
        // A limit of 20 ms adds 20'000'000 ns. The callback may clear claim_blocks, but this claim
        // still times out; a later one sees the change.
        now_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
        if (on_clock_moved) {
            on_clock_moved();
        }
        return -ETIMEDOUT;
    }
    return Ioctl(fd, request, arg);
}

long FakeSystemCalls::Write(int fd, const void* data, std::size_t size) {
    ++write_calls;
    if (write_error != 0) {
        return -write_error;
    }
    // With short_write at 3, a write of 10 bytes is cut to 3, while one of 2 bytes goes through
    // whole.
    return real_.Write(fd, data, short_write != 0 && short_write < size ? short_write : size);
}

long FakeSystemCalls::ReadAt(int fd, void* data, std::size_t size, off_t offset) {
    return real_.ReadAt(fd, data, size, offset);
}

long FakeSystemCalls::WriteAt(int fd, const void* data, std::size_t size, off_t offset) {
    if (write_error != 0) {
        return -write_error;
    }
    return real_.WriteAt(fd, data, size, offset);
}

off_t FakeSystemCalls::Seek(int fd, off_t offset, int whence) {
    return real_.Seek(fd, offset, whence);
}

int FakeSystemCalls::Truncate(int fd, off_t length) {
    return real_.Truncate(fd, length);
}

int FakeSystemCalls::Status(const std::string& path, bool follow_symlink, struct stat& status) {
    return real_.Status(path, follow_symlink, status);
}

int FakeSystemCalls::StatusOf(int fd, struct stat& status) {
    return real_.StatusOf(fd, status);
}

int FakeSystemCalls::LockWithin(int fd, lptio::LockKind kind, std::chrono::milliseconds limit) {
    // The lock itself is left to the real system calls, so the fake clock does not move here.
    lock_limits.push_back(limit);
    return real_.LockWithin(fd, kind, limit);
}

int FakeSystemCalls::RecordLock(int fd, int command, struct flock& lock) {
    return real_.RecordLock(fd, command, lock);
}

int FakeSystemCalls::Ioperm(unsigned long from, unsigned long count, bool enable) {
    ioperm_calls.push_back({from, count, enable});
    // Looked up by the first port alone: an error set for 0x379 does not affect a range that
    // starts at 0x378.
    const auto error = ioperm_errors.find(from);
    return error == ioperm_errors.end() ? 0 : -error->second;
}

std::uint8_t FakeSystemCalls::Inb(std::uint16_t port) {
    const auto found = io_ports.find(port);
    return found == io_ports.end() ? 0xFF : found->second;
}

void FakeSystemCalls::Outb(std::uint8_t value, std::uint16_t port) {
    outb_calls.push_back({port, value});
    io_ports[port] = value;
}

int FakeSystemCalls::SleepUntilNs(std::int64_t deadline_ns) {
    sleep_deadlines.push_back(deadline_ns);
    int result = 0;
    if (!sleep_results.empty()) {
        result = sleep_results.front();
        sleep_results.pop_front();
    }
    // A sleep that fails leaves the clock alone. A deadline already reached succeeds without
    // moving it or calling the callback.
    if (result == 0 && deadline_ns > now_ns) {
        now_ns = deadline_ns;
        if (on_clock_moved) {
            on_clock_moved();
        }
    }
    return result;
}

}  // namespace lptiotest
