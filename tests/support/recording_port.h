#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "board/port_access.h"

namespace testsupport {

// One call the relay controller made on its port driver.
struct PortCall {
    enum class Kind { Read, Write, Wait };
    Kind kind;
    std::uint32_t register_address;  // 0 for Wait
    std::uint32_t value;             // byte read or written, or milliseconds slept

    friend bool operator==(const PortCall&, const PortCall&) = default;
};

// Prints "R 0x37A 0xDF", "W 0x378 0x01" or "Wait 50" in test failures.
std::ostream& operator<<(std::ostream& out, const PortCall& call);

PortCall Read(std::uint32_t port, std::uint32_t value);
PortCall Write(std::uint32_t port, std::uint32_t value);
PortCall Wait(std::uint32_t milliseconds);

// The four accesses and the wait of one latch of `byte` at `base`, the
// control register reading `control` beforehand.
std::vector<PortCall> LatchCalls(std::uint32_t base, std::uint32_t byte,
                                 std::uint32_t control = 0xFF);

// A port driver that records every call and answers reads from a table that
// the test fills in (and that writes update, as registers would).
class RecordingPort : public board::PortAccess {
public:
    std::uint8_t ReadRegister(std::uint32_t register_address) override;
    void WriteRegister(std::uint32_t register_address, std::uint8_t value) override;
    void Wait(std::uint32_t milliseconds) override;

    // What a read of `port` returns from now on (until a write changes it).
    void SetRegister(std::uint32_t port, std::uint8_t value) { registers_[port] = value; }

    const std::vector<PortCall>& calls() const { return calls_; }
    // The values written to `register_address`, in order.
    std::vector<std::uint32_t> WritesTo(std::uint32_t register_address) const;
    void ClearCalls() { calls_.clear(); }

private:
    std::map<std::uint32_t, std::uint8_t> registers_;
    std::vector<PortCall> calls_;
};

}  // namespace testsupport
