#pragma once

#include <array>
#include <cstdint>

#include "lptio/port_backend.h"

namespace lptio {

// An in-memory PC with a parallel port at each of the three standard
// addresses and a relay board on each port. A board takes the byte on the
// data lines when control bit 0 (strobe) goes from 0 to 1. Registers read
// back what was written, as on a real port.
class SimulatedBoard : public PortBackend {
public:
    // What the control register holds before anyone writes it: bit 0 low, so
    // the first strobe-high write is a rising edge.
    static constexpr std::uint8_t kPowerOnControl = 0x0C;

    BackendKind Kind() const override { return BackendKind::kSimulated; }
    std::uint8_t Read(std::uint32_t base, Register reg) override;
    void Write(std::uint32_t base, Register reg, std::uint8_t value) override;

    // What the tests and the curious look at. Throws std::out_of_range for a
    // base that is not a standard one.
    std::uint8_t LatchedByte(std::uint32_t base) const { return PortAt(base).latched; }
    int LatchCount(std::uint32_t base) const { return PortAt(base).latch_count; }
    std::uint8_t DataRegister(std::uint32_t base) const { return PortAt(base).data; }
    std::uint8_t ControlRegister(std::uint32_t base) const { return PortAt(base).control; }

private:
    struct Port {
        std::uint8_t data = 0x00;
        std::uint8_t control = kPowerOnControl;
        std::uint8_t latched = 0x00;  // relays all off at power-on
        int latch_count = 0;
    };

    Port& PortAt(std::uint32_t base);
    const Port& PortAt(std::uint32_t base) const;

    std::array<Port, kStandardBases.size()> ports_{};
};

}  // namespace lptio
