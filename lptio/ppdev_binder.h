#pragma once

#include <chrono>
#include <memory>
#include <ostream>

#include "lptio/backend_result.h"
#include "lptio/driver_settings.h"
#include "lptio/kernel_ports.h"
#include "lptio/system_calls.h"
#include "lptio/system_paths.h"

namespace lptio {

// How long a claim may take when the caller does not wait for a held port:
// a free port is granted at once, so a claim still pending after this is
// reported as busy.
inline constexpr std::chrono::milliseconds kClaimGrace{200};

// How often a claim that waits looks again whether the port is free.
inline constexpr std::chrono::milliseconds kClaimPoll{20};

// Opens and claims a ppdev device for every standard base that LPTIO_MAP
// maps or at which the kernel lists a port; the other standard bases get no
// device and behave as an empty bus. Device names are resolved (a symlink
// such as /dev/relayboard) before they are matched to the kernel's ports.
// A port that another device holds fails the binding at once, naming the
// holder as the kernel reports it, when `claim_wait` is zero; otherwise the
// claims wait up to `claim_wait` in all. While waiting, the port's
// devices/active is read every kClaimPoll and only a port listed as free is
// claimed; a claim that is not granted within kClaimGrace (or the time
// left) closes its device, and the next try opens it anew. No claim waits
// longer than `claim_wait` (or kClaimGrace). Fails, with a message that
// names device, address, the system's error text and the fix, as soon as
// one device cannot be used, when the kernel's port list cannot be read,
// and when no parallel port exists at all. Notes that need no action (a
// port at a non-standard address) go to `diagnostics`.
BackendResult BindPpdev(const DriverSettings& settings, const KernelPortList& kernel,
                        const SystemPaths& paths, std::shared_ptr<SystemCalls> system,
                        std::chrono::milliseconds claim_wait, std::ostream& diagnostics,
                        std::optional<std::int32_t> only_port = std::nullopt);

}  // namespace lptio
