#pragma once

#include <cstdint>

#include "port_access.h"

namespace board {

// The state of the relay board on one parallel port and the latch protocol
// that puts it on the board: the relay byte goes to the data register, then
// the strobe bit (control bit 0) is pulsed low for the strobe time.
class RelayController {
public:
    static constexpr std::uint32_t kStrobeBitMask = 0x01;
    static constexpr std::uint32_t kStartUpMask = 0xDF;
    static constexpr std::uint32_t kStrobeTimeMs = 50;
    static constexpr std::int32_t kDefaultPortAddress = 888;  // $378
    static constexpr int kRelayCount = 8;

    explicit RelayController(PortAccess& driver);

    // Makes $378 active, initialises its control register and sets the relay
    // byte to 0 without writing it: the data register keeps what it held.
    void StartUp();

    // Sets every control bit but bit 5 (data direction), which stays as read.
    void InitControlPort();

    // Flips relay `relay` (1 to 8) in the relay byte and returns whether it is
    // now on. Touches no port; the caller shows the state, then latches.
    bool ToggleRelay(int relay);

    // Data write, control read, strobe low, strobe time, strobe high. The same
    // four accesses run whether or not anything changed.
    void LatchRelayState();

    // LatchRelayByte in two halves, for a caller that spends the strobe time
    // on other work: the first three accesses, then (at least kStrobeTimeMs
    // later) EndLatch's strobe high.
    void BeginLatchRelayByte(std::uint32_t byte);
    void EndLatch();

    void SwitchAllOff();
    void SwitchAllOn();

    // Makes `byte` (bits 0-7) the relay byte and latches it, as SwitchAllOn
    // does for 0xFF.
    void LatchRelayByte(std::uint32_t byte);

    // Reads the data register of the active port (the byte the last latch
    // on it wrote, whichever program made it), makes that the relay byte
    // and returns it. One read, no write.
    std::uint32_t ReadBackRelayState();

    // Moves all later latches to `address`; makes no port access at all.
    void SetActivePortAddress(std::int32_t address);

    std::uint32_t RelayState() const { return relay_state_; }
    std::uint32_t ControlShadow() const { return control_shadow_; }
    std::int32_t ActivePortAddress() const { return active_port_address_; }

private:
    void BeginLatch();
    std::uint32_t DataRegister() const;
    std::uint32_t ControlRegister() const;

    PortAccess& driver_;
    std::uint32_t relay_state_ = 0;
    std::uint32_t control_shadow_ = 0;
    std::int32_t active_port_address_ = kDefaultPortAddress;
};

}  // namespace board
