#include "lptio/ppdev_binder.h"

#include <fcntl.h>
#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the _IO macros it uses.
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lptio/ppdev_backend.h"
#include "lptio/ppdev_failures.h"
#include "lptio/standard_ports.h"

namespace lptio {

namespace {

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// The device's own name, symlinks resolved, so that /dev/relayboard and
// /dev/parport0 are seen to be one port. A link is followed even when its
// target is missing, so that opening it then names the real device.
std::string Resolve(const std::string& device) {
    constexpr int kMaxLinks = 40;  // as the kernel's own limit
    std::error_code error;
    std::filesystem::path path(device);
    for (int links = 0; links < kMaxLinks && std::filesystem::is_symlink(path, error); ++links) {
        const std::filesystem::path target = std::filesystem::read_symlink(path, error);
        if (error) {
            break;
        }
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal().string() : resolved.string();
}

std::optional<std::string> KernelNameOf(const std::string& resolved, const KernelPortList& kernel,
                                        const SystemPaths& paths) {
    for (const KernelPort& port : kernel.ports) {
        if (Resolve(paths.dev + "/" + port.name) == resolved) {
            return port.name;
        }
    }
    return std::nullopt;
}

std::vector<PpdevCandidate> Candidates(const DriverSettings& settings, const KernelPortList& kernel,
                                       const SystemPaths& paths, std::ostream& diagnostics) {
    std::vector<PpdevCandidate> candidates;
    for (const PortMapping& mapping : settings.map) {
        const std::string resolved = Resolve(mapping.device);
        candidates.push_back(
            {mapping.base, mapping.device, resolved, KernelNameOf(resolved, kernel, paths), true});
    }
    const std::size_t mapped = candidates.size();
    for (const KernelPort& port : kernel.ports) {
        const std::string device = paths.dev + "/" + port.name;
        const std::string resolved = Resolve(device);
        const auto end_of_map = candidates.begin() + static_cast<std::ptrdiff_t>(mapped);
        const auto same_device = [&](const PpdevCandidate& c) { return c.resolved == resolved; };
        const auto same_base = [&](const PpdevCandidate& c) { return c.base == port.base; };
        if (std::any_of(candidates.begin(), end_of_map, same_device)) {
            continue;
        }
        if (!IsStandardBase(port.base)) {
            diagnostics << "lptio: " << port.name << " is at " << Hex(port.base)
                        << ", not at a standard address; to use it, set for example LPTIO_MAP=378="
                        << device << ".\n";
            continue;
        }
        if (std::any_of(candidates.begin(), end_of_map, same_base)) {
            diagnostics << "lptio: " << port.name << " at " << FormatBase(port.base)
                        << " is not used: LPTIO_MAP gives that address to another device.\n";
            continue;
        }
        candidates.push_back({port.base, device, resolved, port.name, false});
    }
    for (const std::string& name : kernel.unreadable) {
        diagnostics << "lptio: " << paths.parport_proc << "/" << name
                    << "/base-addr gives no address; that port is not used.\n";
    }
    return candidates;
}

// The first two candidates that are one device under two names, if any.
std::optional<std::pair<PpdevCandidate, PpdevCandidate>> SameDeviceTwice(
    const std::vector<PpdevCandidate>& candidates) {
    for (auto first = candidates.begin(); first != candidates.end(); ++first) {
        for (auto second = first + 1; second != candidates.end(); ++second) {
            if (first->resolved == second->resolved) {
                return std::make_pair(*first, *second);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

BackendResult BindPpdev(const DriverSettings& settings, const KernelPortList& kernel,
                        const SystemPaths& paths, std::shared_ptr<SystemCalls> system,
                        std::chrono::milliseconds claim_wait, std::ostream& diagnostics) {
    if (kernel.listing_error != 0 && kernel.listing_error != ENOENT) {
        return {nullptr, UnreadableListingFailure(paths, kernel)};
    }
    if (!ListsAnyPort(kernel) && settings.map.empty()) {
        return {nullptr, NoPortFailure(settings.choice, paths, kernel)};
    }
    const std::vector<PpdevCandidate> candidates = Candidates(settings, kernel, paths, diagnostics);
    if (const auto twice = SameDeviceTwice(candidates)) {
        return {nullptr, SameDeviceTwiceFailure(twice->first, twice->second)};
    }
    const bool waits = claim_wait > std::chrono::milliseconds::zero();
    const std::int64_t deadline_ns =
        system->MonotonicNowNs() +
        std::chrono::duration_cast<std::chrono::nanoseconds>(claim_wait).count();
    // Devices already claimed are released again by the backend if a later
    // one fails.
    auto backend = std::make_shared<PpdevBackend>(system, diagnostics);
    for (const PpdevCandidate& port : candidates) {
        // Not waiting: a port that the kernel says is held fails before it
        // is even opened.
        if (!waits && port.kernel_name) {
            if (const auto holder = ActiveDevice(paths.parport_proc, *port.kernel_name)) {
                return {nullptr, PpdevBusyFailure(port, holder, claim_wait)};
            }
        }
        const int fd = system->Open(port.resolved, O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            return {nullptr, PpdevOpenFailure(port, -fd)};
        }
        // PPCLAIM sleeps until the holder lets go, however long that is;
        // bounded, so no path waits without end.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(deadline_ns - system->MonotonicNowNs()));
        const int claimed = system->IoctlWithin(fd, PPCLAIM, nullptr, waits ? left : kClaimGrace);
        if (claimed < 0) {
            system->Close(fd);
            if (claimed == -ETIMEDOUT) {
                const auto holder = port.kernel_name
                                        ? ActiveDevice(paths.parport_proc, *port.kernel_name)
                                        : std::nullopt;
                return {nullptr, PpdevBusyFailure(port, holder, claim_wait)};
            }
            return {nullptr, PpdevClaimFailure(port, -claimed)};
        }
        backend->Adopt(port.base, port.device, fd);
    }
    return {backend, {}};
}

}  // namespace lptio
