#pragma once

#include <cstdint>
#include <memory>

#include "lptio/port_backend.h"
#include "lptio/simulated_ports.h"

namespace lptio {

// A PC with a parallel port at each of the three standard addresses and a
// relay board on each port. A board takes the byte on the data lines when
// control bit 0 (strobe) goes from 0 to 1. Registers read back what was
// written, as on a real port. It lives in memory, or it is kept in a
// BoardStore that other processes share; a write that the store refuses
// leaves the board as it was.
class SimulatedBoard : public PortBackend {
public:
    static constexpr std::uint8_t kPowerOnControl = lptio::kPowerOnControl;

    // A board at power-on, in memory only.
    SimulatedBoard() = default;
    // A board that starts as `ports` and hands every change to `store`,
    // which it owns until it goes.
    SimulatedBoard(const SimulatedPorts& ports, std::unique_ptr<BoardStore> store);

    BackendKind Kind() const override { return BackendKind::kSimulated; }
    std::uint8_t Read(std::uint32_t base, Register reg) override;
    void Write(std::uint32_t base, Register reg, std::uint8_t value) override;
    // A board whose store refused its last write does not answer.
    bool Answers(std::uint32_t /*base*/) const override { return !refused_; }
    std::uint64_t Failures() const override { return failures_; }

    // What the tests and the curious look at. Throws std::out_of_range for a
    // base that is not a standard one.
    std::uint8_t LatchedByte(std::uint32_t base) const { return PortAt(base).latched; }
    std::uint64_t LatchCount(std::uint32_t base) const { return PortAt(base).latch_count; }
    std::uint8_t DataRegister(std::uint32_t base) const { return PortAt(base).data; }
    std::uint8_t ControlRegister(std::uint32_t base) const { return PortAt(base).control; }

private:
    SimulatedPort& PortAt(std::uint32_t base);
    const SimulatedPort& PortAt(std::uint32_t base) const;

    SimulatedPorts ports_{};
    std::unique_ptr<BoardStore> store_;
    bool refused_ = false;
    std::uint64_t failures_ = 0;
};

}  // namespace lptio
