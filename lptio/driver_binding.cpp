#include "lptio/driver_binding.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "lptio/kernel_ports.h"
#include "lptio/port_driver.h"
#include "lptio/posix_system_calls.h"
#include "lptio/ppdev_binder.h"
#include "lptio/raw_io_backend.h"
#include "lptio/trace_decorator.h"

namespace lptio {

namespace {

Binding Failure(std::string error) {
    Binding binding;
    binding.error = std::move(error);
    return binding;
}

const char* ChoiceName(DriverChoice choice) {
    switch (choice) {
        case DriverChoice::kAuto:
            return "auto";
        case DriverChoice::kPpdev:
            return "ppdev";
        case DriverChoice::kRawIo:
            return "rawio";
        case DriverChoice::kSimulated:
            return "sim";
    }
    return "?";
}

// auto takes ppdev as soon as there is any sign of a real port, so that a
// port that exists but cannot be used fails loudly instead of being
// replaced by the simulated board.
BackendResult BindAuto(const DriverSettings& settings, const KernelPortList& kernel,
                       const SystemPaths& paths, std::shared_ptr<SystemCalls> system,
                       std::ostream& diagnostics) {
    if (ListsAnyPort(kernel) || !settings.map.empty()) {
        return BindPpdev(settings, kernel, paths, std::move(system), diagnostics);
    }
    diagnostics << "lptio: the kernel lists no parallel port (" << paths.parport_proc << ": "
                << EmptyListingReason(kernel)
                << "); running on the simulated relay board. Set LPTIO_DRIVER=ppdev or "
                   "LPTIO_DRIVER=rawio to use a real port.\n";
    return {std::make_shared<SimulatedBoard>(), {}};
}

BackendResult BindBackend(const DriverSettings& settings, const SystemPaths& paths,
                          std::shared_ptr<SystemCalls> system, std::ostream& diagnostics) {
    const bool uses_map =
        settings.choice == DriverChoice::kAuto || settings.choice == DriverChoice::kPpdev;
    if (!settings.map.empty() && !uses_map) {
        return {nullptr, std::string("LPTIO_MAP is set, but LPTIO_DRIVER=") +
                             ChoiceName(settings.choice) +
                             " does not use it: unset LPTIO_MAP, or set LPTIO_DRIVER=ppdev."};
    }
    switch (settings.choice) {
        case DriverChoice::kAuto:
            return BindAuto(settings, ListKernelPorts(paths.parport_proc), paths, std::move(system),
                            diagnostics);
        case DriverChoice::kPpdev:
            return BindPpdev(settings, ListKernelPorts(paths.parport_proc), paths,
                             std::move(system), diagnostics);
        case DriverChoice::kRawIo:
            return BindRawIo(std::move(system));
        case DriverChoice::kSimulated:
            return {std::make_shared<SimulatedBoard>(), {}};
    }
    return {nullptr, "Unknown LPTIO_DRIVER."};
}

std::string TraceFailure(const std::string& path, int error) {
    return "Cannot open the trace file " + path +
           " for appending (LPTIO_TRACE): " + std::strerror(error) +
           ". Point LPTIO_TRACE at a file in a folder you may write to, or unset it.";
}

}  // namespace

Binding Bind(const DriverSettings& settings, std::shared_ptr<SystemCalls> system,
             const SystemPaths& paths, std::ostream& diagnostics) {
    const std::int64_t started_ns = system->MonotonicNowNs();
    int trace_fd = -1;
    if (settings.trace_path) {
        trace_fd =
            system->Open(*settings.trace_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (trace_fd < 0) {
            return Failure(TraceFailure(*settings.trace_path, -trace_fd));
        }
    }
    BackendResult bound = BindBackend(settings, paths, system, diagnostics);
    if (!bound.backend) {
        if (trace_fd >= 0) {
            system->Close(trace_fd);
        }
        return Failure(std::move(bound.error));
    }
    Binding binding;
    binding.kind = bound.backend->Kind();
    if (binding.kind == BackendKind::kSimulated) {
        binding.simulated_board = std::static_pointer_cast<SimulatedBoard>(bound.backend);
    }
    binding.driver = std::make_unique<PortDriver>(std::move(bound.backend), system);
    if (trace_fd >= 0) {
        binding.driver = std::make_unique<TraceDecorator>(std::move(binding.driver), system,
                                                          trace_fd, started_ns, diagnostics);
    }
    return binding;
}

Binding BindFromEnvironment() {
    const SettingsResult read = ReadDriverSettings([](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    });
    if (!read.error.empty()) {
        return Failure(read.error);
    }
    return Bind(read.settings, std::make_shared<PosixSystemCalls>(), SystemPaths{}, std::cerr);
}

}  // namespace lptio
