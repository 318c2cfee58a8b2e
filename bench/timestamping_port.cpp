/*
 * Forwards register accesses and waits to another port, noting when each control-register write
 * was asked for.
 */
#include "bench/timestamping_port.h"

#include "bench/steady_now.h"
#include "lptio/standard_ports.h"

namespace bench {

TimestampingPort::TimestampingPort(board::PortAccess& inner) : inner_(inner) {}

std::uint8_t TimestampingPort::ReadRegister(std::uint32_t register_address) {
    return inner_.ReadRegister(register_address);
}

void TimestampingPort::WriteRegister(std::uint32_t register_address, std::uint8_t value) {
    const auto target = lptio::DecodeRegister(register_address);
    if (target && target->reg == lptio::Register::kControl) {
        // Stamped before forwarding, so the inner port's own time is not in it; addresses that
        // decode to no register pass unstamped.
        control_write_ns_.push_back(SteadyNowNs());
    }
    inner_.WriteRegister(register_address, value);
}

void TimestampingPort::Wait(std::uint32_t milliseconds) {
    inner_.Wait(milliseconds);
}

}  // namespace bench
