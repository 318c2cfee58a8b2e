#pragma once

#include <memory>

#include "lptio/backend_result.h"
#include "lptio/port_backend.h"
#include "lptio/system_calls.h"

namespace lptio {

// Register access with inb/outb straight on the I/O ports, for x86 machines
// where ppdev is not available. Needs root or CAP_SYS_RAWIO. Ports with
// nothing behind them read 0xFF by themselves, as the bus does.
class RawIoBackend : public PortBackend {
public:
    // `system` must have had Ioperm granted for every standard port.
    explicit RawIoBackend(std::shared_ptr<SystemCalls> system);

    BackendKind Kind() const override { return BackendKind::kRawIo; }
    std::uint8_t Read(std::uint32_t base, Register reg) override;
    void Write(std::uint32_t base, Register reg, std::uint8_t value) override;

private:
    std::shared_ptr<SystemCalls> system_;
};

// Asks ioperm for base..base+2 of each standard port, nothing wider (never
// iopl), and returns the backend, or the message saying why it cannot work.
BackendResult BindRawIo(std::shared_ptr<SystemCalls> system);

}  // namespace lptio
