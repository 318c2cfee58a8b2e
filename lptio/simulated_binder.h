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
// `claim_wait` for it. With `read_only` a file that takes no writes is
// read under a shared lock (BoardFile::Open). Says nothing when it
// succeeds; write failures of the file later go to `diagnostics`, which
// must outlive the backend.
BackendResult BindSimulated(const DriverSettings& settings, std::shared_ptr<SystemCalls> system,
                            std::chrono::milliseconds claim_wait, bool read_only,
                            std::ostream& diagnostics);

}  // namespace lptio
