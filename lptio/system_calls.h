#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace lptio {

// Whether a flock(2) excludes every other holder or only exclusive ones.
enum class LockKind { kExclusive, kShared };

// The operating-system calls the driver makes, behind one interface so that
// the ppdev and raw backends' error paths can be driven without hardware.
// Errors come back as negative errno values rather than through `errno`, so
// no call can lose another's error.
class SystemCalls {
public:
    virtual ~SystemCalls() = default;

    // open(2). Returns the new descriptor or -errno.
    virtual int Open(const std::string& path, int flags, mode_t mode) = 0;

    // close(2). Returns 0 or -errno.
    virtual int Close(int fd) = 0;

    // ioctl(2) with a pointer argument (null for requests without one).
    // Returns 0 or -errno.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;

    // ioctl(2) for a request that may block (PPCLAIM waits while another
    // device holds the port): gives up once `limit` has passed and returns
    // -ETIMEDOUT. Other signals do not end it early. Returns 0 or -errno.
    virtual int IoctlWithin(int fd, unsigned long request, void* arg,
                            std::chrono::milliseconds limit) = 0;

    // One write(2) of the whole buffer. Returns the bytes written or -errno.
    // Never raises SIGPIPE: a pipe whose reader has gone gives -EPIPE.
    virtual long Write(int fd, const void* data, std::size_t size) = 0;

    // pread(2) and pwrite(2) at `offset`. Return the bytes moved or -errno.
    virtual long ReadAt(int fd, void* data, std::size_t size, off_t offset) = 0;
    virtual long WriteAt(int fd, const void* data, std::size_t size, off_t offset) = 0;

    // lseek(2). Returns the new offset or -errno.
    virtual off_t Seek(int fd, off_t offset, int whence) = 0;

    // ftruncate(2). Returns 0 or -errno.
    virtual int Truncate(int fd, off_t length) = 0;

    // lstat(2), or stat(2) when `follow_symlink`. Returns 0 or -errno.
    virtual int Status(const std::string& path, bool follow_symlink, struct stat& status) = 0;

    // fstat(2). Returns 0 or -errno.
    virtual int StatusOf(int fd, struct stat& status) = 0;

    // flock(2), LOCK_EX or LOCK_SH, on `fd`'s open file description. With a
    // zero `limit` it does not wait and returns -EWOULDBLOCK while another
    // holds a lock that conflicts; otherwise it waits up to `limit` and then
    // returns -ETIMEDOUT. Returns 0 once the lock is held, or -errno.
    virtual int LockWithin(int fd, LockKind kind, std::chrono::milliseconds limit) = 0;

    // fcntl(2) with a record-lock command (F_SETLK, F_OFD_GETLK, ...) on
    // `lock`, which F_GETLK and F_OFD_GETLK fill in. Returns 0 or -errno.
    virtual int RecordLock(int fd, int command, struct flock& lock) = 0;

    // Whether this machine has I/O port instructions (x86 only). When false,
    // Ioperm fails with -ENOSYS and Inb/Outb must not be called.
    virtual bool HasPortIo() const = 0;

    // ioperm(2) for `count` ports from `from`. Returns 0 or -errno.
    virtual int Ioperm(unsigned long from, unsigned long count, bool enable) = 0;

    // inb/outb on a port that Ioperm has opened.
    virtual std::uint8_t Inb(std::uint16_t port) = 0;
    virtual void Outb(std::uint8_t value, std::uint16_t port) = 0;

    // CLOCK_MONOTONIC, in nanoseconds.
    virtual std::int64_t MonotonicNowNs() = 0;

    // clock_nanosleep on CLOCK_MONOTONIC with TIMER_ABSTIME until
    // `deadline_ns`. Returns 0, or the error number (EINTR when a signal
    // ended the sleep early).
    virtual int SleepUntilNs(std::int64_t deadline_ns) = 0;
};

}  // namespace lptio
