#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "lptio/driver_settings.h"
#include "lptio/kernel_ports.h"
#include "lptio/system_paths.h"

namespace lptio {

// A device that is to serve one standard base.
struct PpdevCandidate {
    std::uint32_t base;
    std::string device;                      // as the operator or the kernel names it
    std::string resolved;                    // with symlinks resolved; what is opened
    std::optional<std::string> kernel_name;  // "parport0" when the kernel lists it
    bool from_map;
};

// The operator messages of a ppdev binding that fails. Each names the
// device, the address, the system's error text and the fix.

// open(2) of the device failed with `error`.
std::string PpdevOpenFailure(const PpdevCandidate& port, int error);

// PPCLAIM failed with `error`.
std::string PpdevClaimFailure(const PpdevCandidate& port, int error);

// Another device has the port: `holder` as parportN/devices/active names
// it ("ppdev0", "lp0"), nullopt when the kernel does not say; `waited` is how
// long the claim waited, zero when it did not.
std::string PpdevBusyFailure(const PpdevCandidate& port, const std::optional<std::string>& holder,
                             std::chrono::milliseconds waited);

// The kernel lists no parallel port and LPTIO_MAP maps none.
std::string NoPortFailure(DriverChoice choice, const SystemPaths& paths,
                          const KernelPortList& kernel);

// The program drives only the port at `port_address`, and neither the
// kernel nor LPTIO_MAP has one there.
std::string NoPortAtFailure(std::int32_t port_address, const SystemPaths& paths,
                            const KernelPortList& kernel);

// The kernel's port list could not be read to its end.
std::string UnreadableListingFailure(const SystemPaths& paths, const KernelPortList& kernel);

// Two LPTIO_MAP entries name one device under different names.
std::string SameDeviceTwiceFailure(const PpdevCandidate& first, const PpdevCandidate& second);

}  // namespace lptio
