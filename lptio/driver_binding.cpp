/*
 * Turns driver settings into a ready driver or an operator message. Settings come from the
 * environment or straight from the caller; Bind then opens the trace, if one is asked for, claims
 * a backend, and stacks the driver on it with the trace decorator outermost. The trace comes first
 * so that a bad trace path fails before any port is claimed. Each failure returns a Binding
 * without a driver, and a trace already open by then is closed again.
 */
#include "lptio/driver_binding.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "lptio/kernel_ports.h"
#include "lptio/port_driver.h"
#include "lptio/posix_system_calls.h"
#include "lptio/ppdev_binder.h"
#include "lptio/raw_io_backend.h"
#include "lptio/safe_open.h"
#include "lptio/simulated_binder.h"
#include "lptio/trace_decorator.h"

namespace lptio {

namespace {

// The other members keep their defaults; the null driver is what tells callers that binding
// failed.
Binding Failure(std::string error) {
    Binding binding;
    binding.error = std::move(error);
    return binding;
}

// Gives the value as the operator would write it in LPTIO_DRIVER, for use in messages.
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

// A setting that the chosen backend would silently ignore is an error.
std::string UnusedSetting(const DriverSettings& settings) {
    // auto counts as using the map because BindBackend sends it to the same ppdev binding.
    const bool uses_map =
        settings.choice == DriverChoice::kAuto || settings.choice == DriverChoice::kPpdev;
    if (!settings.map.empty() && !uses_map) {
        return std::string("LPTIO_MAP is set, but LPTIO_DRIVER=") + ChoiceName(settings.choice) +
               " does not use it: unset LPTIO_MAP, or set LPTIO_DRIVER=ppdev.";
    }
    if (settings.sim_file_path && settings.choice != DriverChoice::kSimulated) {
        return std::string("LPTIO_SIM_FILE is set, but LPTIO_DRIVER=") +
               ChoiceName(settings.choice) +
               " does not use it (only the simulated board does): set LPTIO_DRIVER=sim to run "
               "on the board kept in " +
               *settings.sim_file_path + ", or unset LPTIO_SIM_FILE.";
    }
    return {};
}

// Checks for unused settings before anything is claimed. Not every option reaches every backend:
// only_port goes to ppdev alone, read_only to the simulated board alone, and raw I/O gets neither
// these nor claim_wait.
BackendResult BindBackend(const DriverSettings& settings, const SystemPaths& paths,
                          std::shared_ptr<SystemCalls> system, const BindOptions& options,
                          std::ostream& diagnostics) {
    if (std::string unused = UnusedSetting(settings); !unused.empty()) {
        return {nullptr, std::move(unused)};
    }
    switch (settings.choice) {
        // auto is ppdev with a message for the operator who set nothing:
        // relays that only seem to switch are worse than a clear failure.
        case DriverChoice::kAuto:
        case DriverChoice::kPpdev:
            return BindPpdev(settings, ListKernelPorts(paths.parport_proc), paths,
                             std::move(system), options.claim_wait, diagnostics, options.only_port);
        case DriverChoice::kRawIo:
            return BindRawIo(std::move(system));
        case DriverChoice::kSimulated:
            return BindSimulated(settings, std::move(system), options.claim_wait, options.read_only,
                                 diagnostics);
    }
    // Reached only if choice holds a value outside the enumerators.
    return {nullptr, "Unknown LPTIO_DRIVER."};
}

// Takes a positive errno value, as strerror expects.
std::string TraceFailure(const std::string& path, int error) {
    const std::string head = "Cannot open the trace file " + path +
                             " for appending (LPTIO_TRACE): " + std::strerror(error) + ". ";
    // O_NONBLOCK makes opening a FIFO without a reader fail instead of
    // waiting for one.
    if (error == ENXIO) {
        return head + "It is a FIFO that nobody reads: start its reader first (for example cat " +
               path + "), point LPTIO_TRACE at a file, or unset it.";
    }
    return head + "Point LPTIO_TRACE at a file in a folder you may write to, or unset it.";
}

std::string TraceRefused(const std::string& path, const std::string& refusal) {
    return "Cannot use the trace file " + path + " (LPTIO_TRACE): " + refusal +
           ". Point LPTIO_TRACE at a file or FIFO of your own or at a new file name, or unset it.";
}

}  // namespace

Binding Bind(const DriverSettings& settings, std::shared_ptr<SystemCalls> system,
             const SystemPaths& paths, std::ostream& diagnostics, const BindOptions& options) {
    // Taken before the trace is opened and the port claimed, so time spent waiting under
    // claim_wait falls after this start, not before it.
    const std::int64_t started_ns = system->MonotonicNowNs();
    // -1 stands for no trace; the tests for trace_fd >= 0 below rely on it, as 0 is a valid
    // descriptor.
    int trace_fd = -1;
    if (settings.trace_path) {
        // Non-blocking also for the writes: a FIFO whose reader falls behind
        // ends the trace instead of stopping the latch.
        const SafeOpened trace =
            SafeOpen(*system, *settings.trace_path, O_WRONLY | O_APPEND | O_NONBLOCK, 0644,
                     AllowedFiles::kRegularOrFifo);
        // A refusal brings its own text rather than an errno value, so it is looked at before the
        // descriptor.
        if (!trace.refusal.empty()) {
            return Failure(TraceRefused(*settings.trace_path, trace.refusal));
        }
        if (trace.fd < 0) {
            return Failure(TraceFailure(*settings.trace_path, trace.error));
        }
        trace_fd = trace.fd;
    }
    // system is passed as a copy of the shared pointer because it is still needed below, to close
    // the trace or to build the driver.
    BackendResult bound = BindBackend(settings, paths, system, options, diagnostics);
    if (!bound.backend) {
        // Nothing else owns the descriptor yet, so it would leak if it were not closed here.
        if (trace_fd >= 0) {
            system->Close(trace_fd);
        }
        return Failure(std::move(bound.error));
    }
    Binding binding;
    // Kind, board and weak reference must all be taken before the backend is moved into
    // PortDriver, which leaves bound.backend null.
    binding.kind = bound.backend->Kind();
    if (binding.kind == BackendKind::kSimulated) {
        // The cast is unchecked: it holds only as long as no class but SimulatedBoard reports
        // kSimulated. This pointer shares ownership, so it keeps the board alive even after the
        // driver has gone.
        binding.simulated_board = std::static_pointer_cast<SimulatedBoard>(bound.backend);
    }
    binding.backend = bound.backend;
    binding.driver = std::make_unique<PortDriver>(std::move(bound.backend), system);
    if (trace_fd >= 0) {
        // The decorator takes over the plain driver and is handed the descriptor, which Bind does
        // not close from here on. Callers see just one driver, traced or not.
        binding.driver =
            std::make_unique<TraceDecorator>(std::move(binding.driver), system, trace_fd,
                                             *settings.trace_path, started_ns, diagnostics);
    }
    return binding;
}

Binding BindFromEnvironment(const BindOptions& options) {
    // Keeps an unset variable (nullopt) apart from one set to an empty string. Copying into
    // std::string also means that later changes to the environment do not reach the settings.
    const SettingsResult read = ReadDriverSettings([](const char* name) {
        const char* value = std::getenv(name);
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    });
    if (!read.error.empty()) {
        return Failure(read.error);
    }
    // std::cerr meets the rule that the diagnostics stream must outlive the driver.
    return Bind(read.settings, std::make_shared<PosixSystemCalls>(), SystemPaths{}, std::cerr,
                options);
}

}  // namespace lptio
