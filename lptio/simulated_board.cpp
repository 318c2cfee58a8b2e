/*
 * Models each port as plain registers plus a strobe-driven latch. Write prepares the new state on
 * a copy, offers it to the store if there is one and adopts it only when it is kept; reads see the
 * adopted state alone.
 */
#include "lptio/simulated_board.h"

#include <algorithm>
#include <utility>

namespace lptio {

namespace {

constexpr std::uint8_t kStrobeBit = 0x01;

// One past the last port for a non-standard base, which at() refuses.
std::size_t IndexOf(std::uint32_t base) {
    const auto found = std::find(kStandardBases.begin(), kStandardBases.end(), base);
    return static_cast<std::size_t>(found - kStandardBases.begin());
}

}  // namespace

SimulatedBoard::SimulatedBoard(const SimulatedPorts& ports, std::unique_ptr<BoardStore> store)
    : ports_(ports), store_(std::move(store)) {}

std::uint8_t SimulatedBoard::Read(std::uint32_t base, Register reg) {
    const SimulatedPort& port = PortAt(base);
    return reg == Register::kData ? port.data : port.control;
}

void SimulatedBoard::Write(std::uint32_t base, Register reg, std::uint8_t value) {
    SimulatedPorts next = ports_;
    SimulatedPort& port = next.at(IndexOf(base));
    if (reg == Register::kData) {
        port.data = value;
    } else {
        // From the power-on value 0x0C, writing 0x0D latches the data byte; writing 0x0D again
        // does not, as bit 0 is already high.
        const bool rising = (port.control & kStrobeBit) == 0 && (value & kStrobeBit) != 0;
        port.control = value;
        if (rising) {
            port.latched = port.data;
            ++port.latch_count;
        }
    }
    // Set anew by each write, so an accepted write makes the board answer again, while failures_
    // keeps the total. Without a store nothing is refused.
    refused_ = store_ && !store_->Keep(next);
    if (refused_) {
        ++failures_;
    } else {
        ports_ = next;
    }
}

SimulatedPort& SimulatedBoard::PortAt(std::uint32_t base) {
    return ports_.at(IndexOf(base));
}

const SimulatedPort& SimulatedBoard::PortAt(std::uint32_t base) const {
    return ports_.at(IndexOf(base));
}

}  // namespace lptio
