#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lptio/port_backend.h"
#include "lptio/system_calls.h"

namespace lptio {

// Register access through the kernel's ppdev interface (/dev/parportN),
// which needs no root. Each standard base it serves has one device that was
// claimed once at start and stays claimed until the backend goes. A base
// with no device behind it reads 0xFF and ignores writes, and so does a
// device whose ioctl fails later (unplugged): that is said once on
// `diagnostics`, and the device is not touched again.
class PpdevBackend : public PortBackend {
public:
    PpdevBackend(std::shared_ptr<SystemCalls> system, std::ostream& diagnostics);
    ~PpdevBackend() override;  // releases and closes every device

    PpdevBackend(const PpdevBackend&) = delete;
    PpdevBackend& operator=(const PpdevBackend&) = delete;

    // Makes `fd`, open on `device` and claimed with PPCLAIM, serve `base`.
    // The backend owns `fd` from now on.
    void Adopt(std::uint32_t base, std::string device, int fd);

    BackendKind Kind() const override { return BackendKind::kPpdev; }
    std::uint8_t Read(std::uint32_t base, Register reg) override;
    void Write(std::uint32_t base, Register reg, std::uint8_t value) override;
    // A device that stopped answering is never used again.
    bool Answers(std::uint32_t base) const override;
    std::uint64_t Failures() const override { return failures_; }

    // The device serving `base`, or empty when none does.
    std::string DeviceFor(std::uint32_t base) const;

private:
    struct Device {
        std::uint32_t base;
        std::string path;
        int fd;
        bool failed = false;
    };
    std::uint64_t failures_ = 0;

    Device* Find(std::uint32_t base);
    // Runs one register ioctl; on failure marks the device dead, once.
    bool Transfer(Device& device, unsigned long request, std::uint8_t& value);

    std::shared_ptr<SystemCalls> system_;
    std::ostream& diagnostics_;
    std::vector<Device> devices_;
};

}  // namespace lptio
