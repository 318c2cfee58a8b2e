#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "board/port_access.h"
#include "lptio/driver_settings.h"
#include "lptio/port_backend.h"
#include "lptio/simulated_board.h"
#include "lptio/system_calls.h"
#include "lptio/system_paths.h"

namespace lptio {

// The outcome of binding the port driver when the program starts.
struct Binding {
    std::unique_ptr<board::PortAccess> driver;  // null when binding failed
    // When binding failed: the operator message, naming the device, the
    // address, the system's error text and the fix.
    std::string error;
    // Which backend the driver runs on; meaningful only when `driver` is set.
    BackendKind kind = BackendKind::kSimulated;
    // The board the driver runs on when `kind` is kSimulated, else null.
    std::shared_ptr<SimulatedBoard> simulated_board;
};

// Reads LPTIO_DRIVER, LPTIO_MAP and LPTIO_TRACE once and binds the driver
// they select. Never falls back to the simulated board when a port exists
// but cannot be used.
Binding BindFromEnvironment();

// Binds the driver `settings` select, using `system` for every system call
// and `paths` for the kernel's parport folders; notes that need no action
// (auto choosing the simulated board, an unused port) go to `diagnostics`,
// which must outlive the driver. This is what BindFromEnvironment runs.
Binding Bind(const DriverSettings& settings, std::shared_ptr<SystemCalls> system,
             const SystemPaths& paths, std::ostream& diagnostics);

}  // namespace lptio
