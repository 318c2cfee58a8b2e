#pragma once

#include <memory>
#include <ostream>

#include "lptio/backend_result.h"
#include "lptio/driver_settings.h"
#include "lptio/kernel_ports.h"
#include "lptio/system_calls.h"
#include "lptio/system_paths.h"

namespace lptio {

// Opens and claims, at once, a ppdev device for every standard base that
// LPTIO_MAP maps or at which the kernel lists a port; the other standard
// bases get no device and behave as an empty bus. Fails, with a message
// that names device, address, the system's error text and the fix, as soon
// as one of those devices cannot be used, and when no parallel port exists
// at all. Notes that need no action (a port at a non-standard address)
// go to `diagnostics`.
BackendResult BindPpdev(const DriverSettings& settings, const KernelPortList& kernel,
                        const SystemPaths& paths, std::shared_ptr<SystemCalls> system,
                        std::ostream& diagnostics);

}  // namespace lptio
