/*
 * Stands in for the port hardware in tests: reads and writes go to a map of registers, and every
 * access or wait is appended to one list in call order. The driver builds its records with the
 * same free functions that tests use for their expectations, so the two can be compared directly.
 */
#include "recording_port.h"

#include <ios>

namespace testsupport {

std::ostream& operator<<(std::ostream& out, const PortCall& call) {
    switch (call.kind) {
        case PortCall::Kind::Read:
            // std::hex stays set on a stream, so std::dec restores decimal for whatever the caller
            // prints next.
            return out << "R 0x" << std::hex << call.register_address << " 0x" << call.value
                       << std::dec;
        case PortCall::Kind::Write:
            return out << "W 0x" << std::hex << call.register_address << " 0x" << call.value
                       << std::dec;
        case PortCall::Kind::Wait:
            return out << "Wait " << call.value;
    }
    // Reached only if kind holds none of the enumerators.
    return out;
}

PortCall Read(std::uint32_t port, std::uint32_t value) {
    return {PortCall::Kind::Read, port, value};
}

PortCall Write(std::uint32_t port, std::uint32_t value) {
    return {PortCall::Kind::Write, port, value};
}

PortCall Wait(std::uint32_t milliseconds) {
    return {PortCall::Kind::Wait, 0, milliseconds};
}

std::uint8_t RecordingPort::ReadRegister(std::uint32_t port) {
    const auto found = registers_.find(port);
    // An unset register reads as an empty bus would.
    const std::uint8_t value = found == registers_.end() ? 0xFF : found->second;
    calls_.push_back(Read(port, value));
    return value;
}

void RecordingPort::WriteRegister(std::uint32_t port, std::uint8_t value) {
    registers_[port] = value;
    calls_.push_back(Write(port, value));
}

void RecordingPort::Wait(std::uint32_t milliseconds) {
    // Qualified because the member Wait hides the free function of that name here.
    calls_.push_back(testsupport::Wait(milliseconds));
}

// Bit 0 of the control register goes low for 50 ms and then high, the other bits staying as read.
// With base 0x378 and control 0xDF, register 0x37A gets 0xDE and then 0xDF.
std::vector<PortCall> LatchCalls(std::uint32_t base, std::uint32_t byte, std::uint32_t control) {
    return {Write(base, byte), Read(base + 2, control), Write(base + 2, control & 0xFEu), Wait(50),
            Write(base + 2, control | 0x01u)};
}

std::vector<std::uint32_t> RecordingPort::WritesTo(std::uint32_t register_address) const {
    std::vector<std::uint32_t> values;
    for (const PortCall& call : calls_) {
        if (call.kind == PortCall::Kind::Write && call.register_address == register_address) {
            values.push_back(call.value);
        }
    }
    return values;
}

}  // namespace testsupport
