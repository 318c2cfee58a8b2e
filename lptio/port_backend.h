#pragma once

#include <cstdint>

#include "lptio/standard_ports.h"

namespace lptio {

// What a backend is, so callers can tell without comparing names.
enum class BackendKind { kPpdev, kRawIo, kSimulated };

// Register access to the standard parallel ports by one means (ppdev, raw
// port I/O, the simulated board). The port driver decodes addresses first,
// so a backend only ever sees the data or control register of $378, $278 or
// $3BC. Backends report no errors: a port they cannot reach reads 0xFF and
// ignores writes, as an empty bus would.
class PortBackend {
public:
    virtual ~PortBackend() = default;

    virtual BackendKind Kind() const = 0;

    // Returns the register's current byte; complete when it returns.
    virtual std::uint8_t Read(std::uint32_t base, Register reg) = 0;

    // Sets the register to `value`; complete when it returns.
    virtual void Write(std::uint32_t base, Register reg, std::uint8_t value) = 0;

    // Whether the port at `base` still takes writes, for a service's health.
    virtual bool Answers(std::uint32_t /*base*/) const { return true; }
    // How many accesses went nowhere since the start (a device that stopped
    // answering, a board store that refused a write).
    virtual std::uint64_t Failures() const { return 0; }
};

}  // namespace lptio
