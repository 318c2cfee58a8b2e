/*
 * Keeps the relay byte in memory and puts it on the port only when a latch runs, so a toggle alone
 * switches nothing. Register addresses are worked out from the active port address at each access,
 * so a change of port takes effect with the next one. The two latch halves share the control
 * shadow: the first fills it, the second builds on it.
 */
#include "relay_controller.h"

#include <cassert>

namespace board {

RelayController::RelayController(PortAccess& driver) : driver_(driver) {}

void RelayController::StartUp() {
    active_port_address_ = kDefaultPortAddress;
    InitControlPort();
    relay_state_ = 0;
}

void RelayController::InitControlPort() {
    control_shadow_ = ReadPortByte(driver_, ControlRegister());
    // A register read as 0x00 becomes 0xDF, one read as 0x20 becomes 0xFF.
    control_shadow_ |= kStartUpMask;
    WritePortByte(driver_, ControlRegister(), control_shadow_);
}

bool RelayController::ToggleRelay(int relay) {
    assert(relay >= 1 && relay <= kRelayCount);
    // Relay 3 has mask 0x04: with the byte at 0x05 the flip leaves 0x01 and the result is false.
    const std::uint32_t mask = 1u << (relay - 1);
    relay_state_ ^= mask;
    return (relay_state_ & mask) != 0;
}

void RelayController::LatchRelayState() {
    BeginLatch();
    driver_.Wait(kStrobeTimeMs);
    EndLatch();
}

void RelayController::BeginLatch() {
    WritePortByte(driver_, DataRegister(), relay_state_);
    // Read afresh: another program may have changed control bits since.
    control_shadow_ = ReadPortByte(driver_, ControlRegister());
    control_shadow_ &= ~kStrobeBitMask;
    WritePortByte(driver_, ControlRegister(), control_shadow_);
}

void RelayController::EndLatch() {
    // Works from the shadow without a new read, so it must follow BeginLatch with no change of
    // port in between; otherwise the strobe would stay low on the old port.
    control_shadow_ |= kStrobeBitMask;
    WritePortByte(driver_, ControlRegister(), control_shadow_);
}

void RelayController::SwitchAllOff() {
    relay_state_ = 0x00;
    LatchRelayState();
}

void RelayController::SwitchAllOn() {
    relay_state_ = 0xFF;
    LatchRelayState();
}

void RelayController::LatchRelayByte(std::uint32_t byte) {
    relay_state_ = byte & 0xFFu;
    LatchRelayState();
}

void RelayController::BeginLatchRelayByte(std::uint32_t byte) {
    relay_state_ = byte & 0xFFu;
    BeginLatch();
}

std::uint32_t RelayController::ReadBackRelayState() {
    relay_state_ = ReadPortByte(driver_, DataRegister());
    return relay_state_;
}

void RelayController::SetActivePortAddress(std::int32_t address) {
    active_port_address_ = address;
}

std::uint32_t RelayController::DataRegister() const {
    return static_cast<std::uint32_t>(active_port_address_) + kDataRegisterOffset;
}

std::uint32_t RelayController::ControlRegister() const {
    return static_cast<std::uint32_t>(active_port_address_) + kControlRegisterOffset;
}

}  // namespace board
