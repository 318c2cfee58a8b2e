#pragma once

#include <memory>
#include <string>

#include "board/port_access.h"

namespace lptio {

// The outcome of binding the port driver when the program starts.
struct Binding {
    std::unique_ptr<board::PortAccess> driver;  // null when binding failed
    // When binding failed: the operator message, naming the device, the
    // address, the system's error text and the fix.
    std::string error;
};

// Reads LPTIO_DRIVER, LPTIO_MAP and LPTIO_TRACE once and binds the driver
// they select. Never falls back to the simulated board when a port exists
// but cannot be used.
Binding BindFromEnvironment();

}  // namespace lptio
