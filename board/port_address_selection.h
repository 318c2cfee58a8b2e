#pragma once

#include <cstdint>
#include <string_view>

#include "operator_messages.h"
#include "relay_controller.h"

namespace board {

inline constexpr std::int32_t kPortAddressLimit = 1024;
inline constexpr const char* kDefaultPortAddressText = "$378";
inline constexpr const char* kNotAStandardPortMessage =
    "Parallel port address is at $378, $278 or $3BC";

// The operator's choice of port: a checked address waits as the pending
// address until the commit hands it to the relay controller.
class PortAddressSelection {
public:
    PortAddressSelection(RelayController& controller, OperatorMessages& messages);

    // Checks the address box's text as it stands when the focus leaves it.
    // Returns true when the box must show the default text "$378" again.
    bool PortAddressBoxExit(std::string_view text);

    // Makes the pending address the active one; reads and checks nothing.
    void CommitPortAddress();

    void SetPendingPortAddress(std::int32_t address) { pending_port_address_ = address; }
    std::int32_t PendingPortAddress() const { return pending_port_address_; }

private:
    RelayController& controller_;
    OperatorMessages& messages_;
    std::int32_t pending_port_address_ = RelayController::kDefaultPortAddress;
};

}  // namespace board
