#include "lptio/ppdev_binder.h"

#include <fcntl.h>
#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the _IO macros it uses.
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
            diagnostics << "lptio: " << port.name << " at "
                        << board::PortAddressName(static_cast<std::int32_t>(port.base))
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

// A claimed device, or why `port` could not be claimed.
struct Claim {
    int fd = -1;
    std::string error;
};

std::optional<std::string> Holder(const PpdevCandidate& port, const SystemPaths& paths) {
    return port.kernel_name ? ActiveDevice(paths.parport_proc, *port.kernel_name) : std::nullopt;
}

// Opens and claims `port`, trying until `deadline_ns`; with no wait it tries
// once. ppdev's ioctls all run under one mutex of the module, so a PPCLAIM
// that sleeps until the holder lets go also stops the holder's own ioctls,
// its PPRELEASE among them: it would sleep out the whole wait. The port is
// therefore claimed only when the kernel lists it free, where PPCLAIM does
// not sleep, and the claim is bounded for the race with another claimant.
Claim ClaimPort(const PpdevCandidate& port, const SystemPaths& paths, SystemCalls& system,
                std::chrono::milliseconds claim_wait, std::int64_t deadline_ns) {
    const auto busy = [&] {
        return Claim{-1, PpdevBusyFailure(port, Holder(port, paths), claim_wait)};
    };
    // Waiting, a try never outlasts the wait; not waiting, the one try has
    // the grace.
    const auto try_limit = [&] {
        if (claim_wait <= std::chrono::milliseconds::zero()) {
            return kClaimGrace;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(deadline_ns - system.MonotonicNowNs()));
        return std::clamp(left, std::chrono::milliseconds(1), kClaimGrace);
    };
    int fd = system.Open(port.resolved, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        return {-1, PpdevOpenFailure(port, -fd)};
    }
    for (;;) {
        if (!Holder(port, paths)) {
            const int claimed = system.IoctlWithin(fd, PPCLAIM, nullptr, try_limit());
            if (claimed == 0) {
                return {fd, {}};
            }
            // An interrupted PPCLAIM leaves the device on the port's waiting
            // list, and claiming it again would queue it twice; closing it
            // takes it off, and a new open is a new device.
            system.Close(fd);
            if (claimed != -ETIMEDOUT) {
                return {-1, PpdevClaimFailure(port, -claimed)};
            }
            if (system.MonotonicNowNs() >= deadline_ns) {
                return busy();
            }
            fd = system.Open(port.resolved, O_RDWR | O_CLOEXEC, 0);
            if (fd < 0) {
                return {-1, PpdevOpenFailure(port, -fd)};
            }
        }
        const std::int64_t now_ns = system.MonotonicNowNs();
        if (now_ns >= deadline_ns) {
            system.Close(fd);
            return busy();
        }
        // Woken early by a signal, it only looks again sooner.
        system.SleepUntilNs(std::min(
            deadline_ns,
            now_ns + std::chrono::duration_cast<std::chrono::nanoseconds>(kClaimPoll).count()));
    }
}

}  // namespace

BackendResult BindPpdev(const DriverSettings& settings, const KernelPortList& kernel,
                        const SystemPaths& paths, std::shared_ptr<SystemCalls> system,
                        std::chrono::milliseconds claim_wait, std::ostream& diagnostics,
                        std::optional<std::int32_t> only_port) {
    if (kernel.listing_error != 0 && kernel.listing_error != ENOENT) {
        return {nullptr, UnreadableListingFailure(paths, kernel)};
    }
    if (!ListsAnyPort(kernel) && settings.map.empty()) {
        return {nullptr, NoPortFailure(settings.choice, paths, kernel)};
    }
    std::vector<PpdevCandidate> candidates = Candidates(settings, kernel, paths, diagnostics);
    if (const auto twice = SameDeviceTwice(candidates)) {
        return {nullptr, SameDeviceTwiceFailure(twice->first, twice->second)};
    }
    if (only_port) {
        std::erase_if(candidates, [&](const PpdevCandidate& port) {
            return static_cast<std::int32_t>(port.base) != *only_port;
        });
        if (candidates.empty()) {
            return {nullptr, NoPortAtFailure(*only_port, paths, kernel)};
        }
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
        if (!waits) {
            if (const auto holder = Holder(port, paths)) {
                return {nullptr, PpdevBusyFailure(port, holder, claim_wait)};
            }
        }
        Claim claim = ClaimPort(port, paths, *system, claim_wait, deadline_ns);
        if (claim.fd < 0) {
            return {nullptr, std::move(claim.error)};
        }
        backend->Adopt(port.base, port.device, claim.fd);
    }
    return {backend, {}};
}

}  // namespace lptio
