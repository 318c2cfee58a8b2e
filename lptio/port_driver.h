#pragma once

#include <cstdint>
#include <memory>

#include "board/port_access.h"
#include "lptio/port_backend.h"
#include "lptio/system_calls.h"

namespace lptio {

// The port driver the relay controller talks to: single-byte access to the
// data and control registers of the three standard parallel ports, through
// one backend, and the strobe wait. Any other address (the status register,
// a non-standard port) is refused: reads return 0xFF and writes go nowhere,
// and the backend never sees them.
class PortDriver : public board::PortAccess {
public:
    // `system` provides the monotonic clock for Wait.
    PortDriver(std::shared_ptr<PortBackend> backend, std::shared_ptr<SystemCalls> system);

    std::uint8_t ReadRegister(std::uint32_t register_address) override;
    void WriteRegister(std::uint32_t register_address, std::uint8_t value) override;
    void Wait(std::uint32_t milliseconds) override;

    BackendKind Kind() const { return backend_->Kind(); }

private:
    std::shared_ptr<PortBackend> backend_;
    std::shared_ptr<SystemCalls> system_;
};

}  // namespace lptio
