#pragma once

#include "lptio/posix_system_calls.h"

namespace bench {

// System calls that all succeed at once without entering the kernel, so a
// latch through the ppdev or raw backend costs only its own code. The clock
// is the real one; the strobe wait returns immediately, which takes the wait
// out of the latch.
class StubbedSystemCalls : public lptio::PosixSystemCalls {
public:
    static constexpr int kDeviceFd = 1000;  // what Open hands out; never a real descriptor

    int Open(const std::string& path, int flags, mode_t mode) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    long Write(int fd, const void* data, std::size_t size) override;
    bool HasPortIo() const override { return true; }
    int Ioperm(unsigned long from, unsigned long count, bool enable) override;
    std::uint8_t Inb(std::uint16_t port) override;
    void Outb(std::uint8_t value, std::uint16_t port) override;
    int SleepUntilNs(std::int64_t deadline_ns) override;
};

}  // namespace bench
