/*
 * Checks the operator's port address when the box loses focus and keeps it pending, so the relay
 * controller stays on its current port until CommitPortAddress runs.
 */
#include "port_address_selection.h"

#include "number_check.h"

namespace board {

PortAddressSelection::PortAddressSelection(RelayController& controller, OperatorMessages& messages)
    : controller_(controller), messages_(messages) {}

bool PortAddressSelection::PortAddressBoxExit(std::string_view text) {
    const CheckedNumber checked = CheckNumber(text, kPortAddressLimit, messages_);
    // A failed check leaves the pending address as it was and does not ask for the default text.
    if (checked.failed) {
        return false;
    }
    if (IsStandardPortAddress(checked.value)) {
        pending_port_address_ = checked.value;
        return false;
    }
    messages_.ShowMessage(kNotAStandardPortMessage);
    return true;
}

void PortAddressSelection::CommitPortAddress() {
    controller_.SetActivePortAddress(pending_port_address_);
}

}  // namespace board
