/*
 * Routes single-register reads and writes to the backend. DecodeRegister first splits the address
 * into a base and a register; an address it rejects stops here. Wait goes through the system calls
 * object instead and does not involve the backend.
 */
#include "lptio/port_driver.h"

#include <utility>

#include "lptio/monotonic_wait.h"

namespace lptio {

namespace {

constexpr std::uint8_t kEmptyBus = 0xFF;

}  // namespace

PortDriver::PortDriver(std::shared_ptr<PortBackend> backend, std::shared_ptr<SystemCalls> system)
    : backend_(std::move(backend)), system_(std::move(system)) {}

std::uint8_t PortDriver::ReadRegister(std::uint32_t register_address) {
    const auto target = DecodeRegister(register_address);
    if (!target) {
        return kEmptyBus;
    }
    return backend_->Read(target->base, target->reg);
}

void PortDriver::WriteRegister(std::uint32_t register_address, std::uint8_t value) {
    const auto target = DecodeRegister(register_address);
    if (!target) {
        return;
    }
    backend_->Write(target->base, target->reg, value);
}

void PortDriver::Wait(std::uint32_t milliseconds) {
    WaitMilliseconds(*system_, milliseconds);
}

}  // namespace lptio
