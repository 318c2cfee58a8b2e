#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lptio/standard_ports.h"

namespace lptio {

// What the control register holds before anyone writes it: bit 0 low, so
// the first strobe-high write is a rising edge.
inline constexpr std::uint8_t kPowerOnControl = 0x0C;

// One simulated port and the relay board on it.
struct SimulatedPort {
    std::uint8_t data = 0x00;
    std::uint8_t control = kPowerOnControl;
    std::uint8_t latched = 0x00;  // relays all off at power-on
    // 64 bits: at one latch per 50 ms strobe this never wraps.
    std::uint64_t latch_count = 0;

    friend bool operator==(const SimulatedPort&, const SimulatedPort&) = default;
};

// The three standard ports, in the order of kStandardBases; a
// value-initialised one is the board at power-on.
using SimulatedPorts = std::array<SimulatedPort, kStandardBases.size()>;

// Where a simulated board keeps its ports beyond its own life (a file that
// other processes open after it).
class BoardStore {
public:
    virtual ~BoardStore() = default;

    // Called on every register write with all the ports as the write makes
    // them. Has kept them, as far as it can, when it returns, and reports
    // its own failures; false when it refuses the change altogether (a
    // store that is only read), which the board then does not take.
    virtual bool Keep(const SimulatedPorts& ports) = 0;
};

}  // namespace lptio
