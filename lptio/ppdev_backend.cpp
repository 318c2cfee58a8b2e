#include "lptio/ppdev_backend.h"

#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the _IO macros it uses.
#include <linux/ppdev.h>

#include <cstring>
#include <utility>

namespace lptio {

namespace {

constexpr std::uint8_t kEmptyBus = 0xFF;

// parport_pc lets a control write change only strobe, auto-feed, init and
// select-in (bits 0-3), and when bit 5 is set it turns the data lines into
// inputs, which would cut the relay board off its byte. The relay
// controller's start-up mask sets every bit but 5 and keeps 5 as read, so
// only bits 0-3 are passed on.
constexpr std::uint8_t kWritableControlBits = 0x0F;

}  // namespace

PpdevBackend::PpdevBackend(std::shared_ptr<SystemCalls> system, std::ostream& diagnostics)
    : system_(std::move(system)), diagnostics_(diagnostics) {}

PpdevBackend::~PpdevBackend() {
    for (const Device& device : devices_) {
        // Releasing leaves the registers as they are, so the relays stay.
        system_->Ioctl(device.fd, PPRELEASE, nullptr);
        system_->Close(device.fd);
    }
}

void PpdevBackend::Adopt(std::uint32_t base, std::string device, int fd) {
    devices_.push_back({base, std::move(device), fd});
}

std::string PpdevBackend::DeviceFor(std::uint32_t base) const {
    for (const Device& device : devices_) {
        if (device.base == base) {
            return device.path;
        }
    }
    return {};
}

std::uint8_t PpdevBackend::Read(std::uint32_t base, Register reg) {
    Device* device = Find(base);
    std::uint8_t value = kEmptyBus;
    if (device == nullptr ||
        !Transfer(*device, reg == Register::kData ? PPRDATA : PPRCONTROL, value)) {
        return kEmptyBus;
    }
    return value;
}

void PpdevBackend::Write(std::uint32_t base, Register reg, std::uint8_t value) {
    Device* device = Find(base);
    if (device == nullptr) {
        return;
    }
    if (reg == Register::kData) {
        Transfer(*device, PPWDATA, value);
        return;
    }
    std::uint8_t control = value & kWritableControlBits;
    Transfer(*device, PPWCONTROL, control);
}

bool PpdevBackend::Answers(std::uint32_t base) const {
    for (const Device& device : devices_) {
        if (device.base == base) {
            return !device.failed;
        }
    }
    return false;
}

PpdevBackend::Device* PpdevBackend::Find(std::uint32_t base) {
    for (Device& device : devices_) {
        if (device.base == base && !device.failed) {
            return &device;
        }
    }
    return nullptr;
}

bool PpdevBackend::Transfer(Device& device, unsigned long request, std::uint8_t& value) {
    const int result = system_->Ioctl(device.fd, request, &value);
    if (result >= 0) {
        return true;
    }
    device.failed = true;
    ++failures_;
    diagnostics_ << "lptio: " << device.path << " (the port at "
                 << board::PortAddressName(static_cast<std::int32_t>(device.base))
                 << ") stopped answering: " << std::strerror(-result)
                 << ". Its reads now return 0xFF and its writes go nowhere; restart the tool "
                    "once the port is back.\n";
    return false;
}

}  // namespace lptio
