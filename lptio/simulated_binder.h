#pragma once

#include <chrono>
#include <memory>
#include <ostream>

#include "lptio/backend_result.h"
#include "lptio/driver_settings.h"
#include "lptio/system_calls.h"

namespace lptio {

// Binds the simulated board: in memory, or, with LPTIO_SIM_FILE, the one
// kept in that file, which stays locked for the backend's life; another
// process holding it fails the binding at once, or after waiting up to
// `claim_wait` for it. Says nothing when it succeeds; write failures of the
// file later go to `diagnostics`, which must outlive the backend.
BackendResult BindSimulated(const DriverSettings& settings, std::shared_ptr<SystemCalls> system,
                            std::chrono::milliseconds claim_wait, std::ostream& diagnostics);

}  // namespace lptio
