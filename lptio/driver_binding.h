#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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
    // The backend under the driver, for whoever reports the port's health;
    // it goes with the driver.
    std::weak_ptr<const PortBackend> backend;
    // The board the driver runs on when `kind` is kSimulated, else null.
    std::shared_ptr<SimulatedBoard> simulated_board;
};

// How a caller wants the binding to behave.
struct BindOptions {
    // How long to wait for a port (or simulated board file) that another
    // program holds; zero: fail at once with the busy message.
    std::chrono::milliseconds claim_wait{0};
    // The caller only reads the board (tarnwick-ctl status): a simulated
    // board file that cannot be opened for writing is then read under a
    // shared lock instead of failing, and register writes to it are refused.
    bool read_only = false;
    // The caller drives the port at this base address only (tarnwick-ctl,
    // tarnwickd): the other ports stay free for another program, such as a
    // second service on the board at $278. Unset: every port, as the window
    // needs for its address box.
    std::optional<std::int32_t> only_port;
};

// Reads LPTIO_DRIVER, LPTIO_MAP, LPTIO_TRACE and LPTIO_SIM_FILE once and
// binds the driver they select; notes go to standard error. The trace and
// the board file are opened as SafeOpen does (lptio/safe_open.h). Never
// runs on the simulated board unless LPTIO_DRIVER=sim asks for it: no port
// found is a binding failure like any other.
Binding BindFromEnvironment(const BindOptions& options = {});

// Binds the driver `settings` select, using `system` for every system call
// and `paths` for the kernel's parport folders; notes that need no action
// (an unused port, a trace that stopped) go to `diagnostics`, which must
// outlive the driver. The port (or board file) stays claimed until the
// driver and `simulated_board` have gone. This is what BindFromEnvironment
// runs.
Binding Bind(const DriverSettings& settings, std::shared_ptr<SystemCalls> system,
             const SystemPaths& paths, std::ostream& diagnostics, const BindOptions& options = {});

}  // namespace lptio
