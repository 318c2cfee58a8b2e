/*
 * Drives the port registers with raw port I/O. BindRawIo has to come first: it checks that the
 * machine has port I/O, obtains access to every standard base and only then hands the system calls
 * to a RawIoBackend. Read and Write check nothing themselves; they turn base and register into an
 * address and pass it on, so a base outside the granted ranges must not reach them.
 */
#include "lptio/raw_io_backend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace lptio {

namespace {

// Data, status and control: the status register sits between the two the
// driver uses, so one ioperm range covers both.
constexpr unsigned long kPortSpan = 3;

// Any register but kData maps to the control register.
std::uint16_t Address(std::uint32_t base, Register reg) {
    return static_cast<std::uint16_t>(base + (reg == Register::kData
                                                  ? board::kDataRegisterOffset
                                                  : board::kControlRegisterOffset));
}

std::string IopermFailure(std::uint32_t base, int error) {
    // The range is inclusive, hence the - 1 below: base 0x378 prints "0x378-0x37A". Two 32-bit hex
    // numbers need at most 22 bytes with the terminator.
    char range[32];
    std::snprintf(range, sizeof range, "0x%X-0x%X", static_cast<unsigned>(base),
                  static_cast<unsigned>(base + kPortSpan - 1));
    const std::string head = "ioperm refused access to the port at " +
                             board::PortAddressName(static_cast<std::int32_t>(base)) +
                             " (I/O ports " + range + "): " + std::strerror(error) + ". ";
    // Containers and some virtual machines have no ioperm at all; no
    // privilege changes that.
    if (error == ENOSYS) {
        return head + "This system does not offer raw port I/O: use LPTIO_DRIVER=ppdev.";
    }
    return head +
           "Raw port I/O needs root or CAP_SYS_RAWIO: run the tool as root, grant the "
           "capability (sudo setcap cap_sys_rawio+ep on the program), or use "
           "LPTIO_DRIVER=ppdev, which needs neither.";
}

}  // namespace

RawIoBackend::RawIoBackend(std::shared_ptr<SystemCalls> system) : system_(std::move(system)) {}

std::uint8_t RawIoBackend::Read(std::uint32_t base, Register reg) {
    return system_->Inb(Address(base, reg));
}

void RawIoBackend::Write(std::uint32_t base, Register reg, std::uint8_t value) {
    system_->Outb(value, Address(base, reg));
}

BackendResult BindRawIo(std::shared_ptr<SystemCalls> system) {
    if (!system->HasPortIo()) {
        return {nullptr,
                "LPTIO_DRIVER=rawio: raw port I/O (ioperm, inb, outb) exists only on x86 PCs, "
                "and this machine is not one (" +
                    std::string(std::strerror(ENOSYS)) +
                    "). Use LPTIO_DRIVER=ppdev for a parallel port, or LPTIO_DRIVER=sim."};
    }
    for (const std::uint32_t base : kStandardBases) {
        const int result = system->Ioperm(base, kPortSpan, true);
        // Ioperm reports failure as a negated errno, which is turned positive for the message. One
        // refusal ends the binding, so no backend is returned with access to just some of the
        // ports.
        if (result < 0) {
            return {nullptr, IopermFailure(base, -result)};
        }
    }
    return {std::make_shared<RawIoBackend>(std::move(system)), {}};
}

}  // namespace lptio
