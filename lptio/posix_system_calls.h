/*
 * Declares the SystemCalls implementation that acts on the real machine. It adds no fields, so it
 * remembers nothing between calls: a descriptor from Open is the caller's to hand back to Close.
 */
#pragma once

#include "lptio/system_calls.h"

namespace lptio {

// The system calls the program makes: straight through to the kernel.
class PosixSystemCalls : public SystemCalls {
public:
    int Open(const std::string& path, int flags, mode_t mode) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    int IoctlWithin(int fd, unsigned long request, void* arg,
                    std::chrono::milliseconds limit) override;
    long Write(int fd, const void* data, std::size_t size) override;
    long ReadAt(int fd, void* data, std::size_t size, off_t offset) override;
    long WriteAt(int fd, const void* data, std::size_t size, off_t offset) override;
    off_t Seek(int fd, off_t offset, int whence) override;
    int Truncate(int fd, off_t length) override;
    int Status(const std::string& path, bool follow_symlink, struct stat& status) override;
    int StatusOf(int fd, struct stat& status) override;
    int LockWithin(int fd, LockKind kind, std::chrono::milliseconds limit) override;
    int RecordLock(int fd, int command, struct flock& lock) override;
    bool HasPortIo() const override;
    // HasPortIo tells beforehand whether this can work; where it says false, the result is
    // -ENOSYS.
    int Ioperm(unsigned long from, unsigned long count, bool enable) override;
    std::uint8_t Inb(std::uint16_t port) override;
    void Outb(std::uint8_t value, std::uint16_t port) override;
    std::int64_t MonotonicNowNs() override;
    // The deadline is a point on the MonotonicNowNs clock, not a duration. Returns 0 or a positive
    // error number, so test for EINTR, not -EINTR.
    int SleepUntilNs(std::int64_t deadline_ns) override;
};

}  // namespace lptio
