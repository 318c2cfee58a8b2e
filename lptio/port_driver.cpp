#include "lptio/port_driver.h"

#include <utility>

#include "lptio/monotonic_wait.h"

namespace lptio {

namespace {

constexpr std::uint8_t kEmptyBus = 0xFF;

}  // namespace

PortDriver::PortDriver(std::shared_ptr<PortBackend> backend, std::shared_ptr<SystemCalls> system)
    : backend_(std::move(backend)), system_(std::move(system)) {}

std::uint8_t PortDriver::DlPortReadPortUchar(std::uint32_t port) {
    const auto target = DecodeRegister(port);
    if (!target) {
        return kEmptyBus;
    }
    return backend_->Read(target->base, target->reg);
}

void PortDriver::DlPortWritePortUchar(std::uint32_t port, std::uint8_t value) {
    const auto target = DecodeRegister(port);
    if (!target) {
        return;
    }
    backend_->Write(target->base, target->reg, value);
}

void PortDriver::Sleep(std::uint32_t milliseconds) {
    WaitMilliseconds(*system_, milliseconds);
}

}  // namespace lptio
