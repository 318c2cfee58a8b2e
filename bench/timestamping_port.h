#pragma once

#include <cstdint>
#include <vector>

#include "board/port_access.h"

namespace bench {

// Passes every access through to `inner` and notes the steady_clock time at
// which each control-register write was asked for, so the strobe width can
// be read off as the gap between a latch's two control writes.
class TimestampingPort : public board::PortAccess {
public:
    explicit TimestampingPort(board::PortAccess& inner);

    std::uint8_t ReadRegister(std::uint32_t register_address) override;
    void WriteRegister(std::uint32_t register_address, std::uint8_t value) override;
    void Wait(std::uint32_t milliseconds) override;

    // Nanosecond times of the control writes so far, in order.
    const std::vector<std::int64_t>& ControlWriteTimes() const { return control_write_ns_; }

    // Drops the times noted so far, keeping the storage.
    void ClearTimes() { control_write_ns_.clear(); }

    // Makes room for `count` times, so noting one never allocates.
    void Reserve(std::size_t count) { control_write_ns_.reserve(count); }

private:
    board::PortAccess& inner_;
    std::vector<std::int64_t> control_write_ns_;
};

}  // namespace bench
