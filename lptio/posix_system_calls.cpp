/*
 * Passes each operation on to the operating system and, for most of them, folds errno into the
 * return value: zero or more is success, a negative errno is failure. SleepUntilNs is an
 * exception, with a positive error number. IoctlWithin, and LockWithin when given a positive
 * limit, run their call under CallWithin to bound the time. Port instructions are chosen at
 * compile time; without them Ioperm fails, Inb returns a fixed byte and Outb does nothing.
 */
#include "lptio/posix_system_calls.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "lptio/bounded_call.h"

// Port instructions exist only on x86; elsewhere the raw backend is still
// built but refuses to bind, because HasPortIo() says false.
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define LPTIO_HAS_PORT_IO 1
#else
#define LPTIO_HAS_PORT_IO 0
#endif

namespace lptio {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// Nothing that can change errno may run between the system call and this function. A missing file,
// for example, comes back as -ENOENT. The result is cut to an int, so calls with wider results
// convert theirs on their own.
int ResultOrErrno(long result) {
    return result < 0 ? -errno : static_cast<int>(result);
}

}  // namespace

int PosixSystemCalls::Open(const std::string& path, int flags, mode_t mode) {
    return ResultOrErrno(::open(path.c_str(), flags, mode));
}

int PosixSystemCalls::Close(int fd) {
    return ResultOrErrno(::close(fd));
}

int PosixSystemCalls::Ioctl(int fd, unsigned long request, void* arg) {
    return ResultOrErrno(::ioctl(fd, request, arg));
}

int PosixSystemCalls::IoctlWithin(int fd, unsigned long request, void* arg,
                                  std::chrono::milliseconds limit) {
    // ClaimPort takes -ETIMEDOUT from here to mean that the limit ran out, and then opens the
    // device anew.
    return CallWithin(limit, [&] { return ResultOrErrno(::ioctl(fd, request, arg)); });
}

long PosixSystemCalls::Write(int fd, const void* data, std::size_t size) {
    // SIGPIPE is blocked in this thread only, around this write, instead of
    // ignoring it for the whole program; the one this write raised is taken
    // off again, but not one that was pending before for someone else.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t previous_mask;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_mask);
    sigset_t pending;
    ::sigpending(&pending);
    // The pending set covers both this thread and the whole process. If SIGPIPE is already in it,
    // the clean-up below is skipped, because sigtimedwait might take that earlier signal.
    const bool pending_before = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t written = ::write(fd, data, size);
    // Saved at once, because the signal calls below may overwrite errno before the return.
    const int error = errno;
    if (written < 0 && error == EPIPE && !pending_before) {
        // A zero timeout makes sigtimedwait poll instead of wait. The signal has to be taken
        // before the old mask returns; otherwise unblocking would deliver it, and its default
        // action ends the process.
        const timespec no_wait{};
        ::sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    return written < 0 ? -error : written;
}

long PosixSystemCalls::ReadAt(int fd, void* data, std::size_t size, off_t offset) {
    // Reads at `offset` without moving the descriptor's own position. A short count is passed on
    // as it is, and 0 means end of file, so any retry is the caller's task.
    const ssize_t read = ::pread(fd, data, size, offset);
    return read < 0 ? -errno : read;
}

long PosixSystemCalls::WriteAt(int fd, const void* data, std::size_t size, off_t offset) {
    const ssize_t written = ::pwrite(fd, data, size, offset);
    return written < 0 ? -errno : written;
}

off_t PosixSystemCalls::Seek(int fd, off_t offset, int whence) {
    const off_t position = ::lseek(fd, offset, whence);
    // ResultOrErrno would not do here: its int cannot hold a position of 2 GiB or more.
    return position < 0 ? -errno : position;
}

int PosixSystemCalls::Truncate(int fd, off_t length) {
    return ResultOrErrno(::ftruncate(fd, length));
}

int PosixSystemCalls::Status(const std::string& path, bool follow_symlink, struct stat& status) {
    return ResultOrErrno(follow_symlink ? ::stat(path.c_str(), &status)
                                        : ::lstat(path.c_str(), &status));
}

int PosixSystemCalls::StatusOf(int fd, struct stat& status) {
    return ResultOrErrno(::fstat(fd, &status));
}

int PosixSystemCalls::LockWithin(int fd, LockKind kind, std::chrono::milliseconds limit) {
    const int operation = kind == LockKind::kShared ? LOCK_SH : LOCK_EX;
    // With no time to wait, LOCK_NB makes flock return at once, and a lock held elsewhere gives
    // -EWOULDBLOCK.
    if (limit <= std::chrono::milliseconds::zero()) {
        return ResultOrErrno(::flock(fd, operation | LOCK_NB));
    }
    return CallWithin(limit, [&] { return ResultOrErrno(::flock(fd, operation)); });
}

int PosixSystemCalls::RecordLock(int fd, int command, struct flock& lock) {
    // `lock` can also carry an answer: with F_GETLK the kernel overwrites it with a conflicting
    // lock, or marks it F_UNLCK.
    return ResultOrErrno(::fcntl(fd, command, &lock));
}

bool PosixSystemCalls::HasPortIo() const {
    return LPTIO_HAS_PORT_IO != 0;
}

int PosixSystemCalls::Ioperm(unsigned long from, unsigned long count, bool enable) {
#if LPTIO_HAS_PORT_IO
    // Linux grants this access to the calling thread, not to the whole process. Inb and Outb need
    // it on the thread that runs them, or the instruction faults.
    return ResultOrErrno(::ioperm(from, count, enable ? 1 : 0));
#else
    (void)from;
    (void)count;
    (void)enable;
    return -ENOSYS;
#endif
}

std::uint8_t PosixSystemCalls::Inb(std::uint16_t port) {
#if LPTIO_HAS_PORT_IO
    return ::inb(port);
#else
    (void)port;
    return 0xFF;
#endif
}

void PosixSystemCalls::Outb(std::uint8_t value, std::uint16_t port) {
#if LPTIO_HAS_PORT_IO
    ::outb(value, port);
#else
    (void)value;
    (void)port;
#endif
}

std::int64_t PosixSystemCalls::MonotonicNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

int PosixSystemCalls::SleepUntilNs(std::int64_t deadline_ns) {
    timespec deadline{};
    // A deadline of 2'500'000'000 splits into 2 s and 500'000'000 ns. It must not be negative,
    // since the kernel refuses such a time with EINVAL and does not sleep.
    deadline.tv_sec = static_cast<time_t>(deadline_ns / kNsPerSecond);
    deadline.tv_nsec = static_cast<long>(deadline_ns % kNsPerSecond);
    return ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

}  // namespace lptio
