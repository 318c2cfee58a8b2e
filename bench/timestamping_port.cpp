#include "bench/timestamping_port.h"

#include "bench/steady_now.h"
#include "lptio/standard_ports.h"

namespace bench {

TimestampingPort::TimestampingPort(board::PortAccess& inner) : inner_(inner) {}

std::uint8_t TimestampingPort::DlPortReadPortUchar(std::uint32_t port) {
    return inner_.DlPortReadPortUchar(port);
}

void TimestampingPort::DlPortWritePortUchar(std::uint32_t port, std::uint8_t value) {
    const auto target = lptio::DecodeRegister(port);
    if (target && target->reg == lptio::Register::kControl) {
        control_write_ns_.push_back(SteadyNowNs());
    }
    inner_.DlPortWritePortUchar(port, value);
}

void TimestampingPort::Sleep(std::uint32_t milliseconds) {
    inner_.Sleep(milliseconds);
}

}  // namespace bench
