#include "bench/stubbed_system_calls.h"

namespace bench {

int StubbedSystemCalls::Open(const std::string&, int, mode_t) {
    return kDeviceFd;
}

int StubbedSystemCalls::Close(int) {
    return 0;
}

int StubbedSystemCalls::Ioctl(int, unsigned long, void*) {
    return 0;
}

long StubbedSystemCalls::Write(int, const void*, std::size_t size) {
    return static_cast<long>(size);
}

int StubbedSystemCalls::Ioperm(unsigned long, unsigned long, bool) {
    return 0;
}

// An empty bus: what inb returns at a port with nothing behind it.
std::uint8_t StubbedSystemCalls::Inb(std::uint16_t) {
    return 0xFF;
}

void StubbedSystemCalls::Outb(std::uint8_t, std::uint16_t) {}

int StubbedSystemCalls::SleepUntilNs(std::int64_t) {
    return 0;
}

}  // namespace bench
