#include "lptio/ppdev_binder.h"

#include <fcntl.h>
#include <sys/ioctl.h>
// After sys/ioctl.h, which defines the _IO macros it uses.
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lptio/ppdev_backend.h"
#include "lptio/standard_ports.h"

namespace lptio {

namespace {

// A device that is to serve one standard base.
struct Candidate {
    std::uint32_t base;
    std::string device;
    std::optional<std::string> kernel_name;  // "parport0" when the kernel lists it
    bool from_map;
};

constexpr const char* kBusyFix =
    "Another program or driver holds the port: stop it, or unload the lp module (sudo modprobe "
    "-r lp)";

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string Subject(const Candidate& port, const char* action) {
    std::string text = std::string("Cannot ") + action + " " + port.device + " for the port at " +
                       FormatBase(port.base);
    if (port.from_map) {
        text += " (from LPTIO_MAP)";
    }
    return text;
}

std::string OpenFailure(const Candidate& port, int error) {
    const std::string head = Subject(port, "open") + ": " + std::strerror(error) + ". ";
    switch (error) {
        case EACCES:
        case EPERM:
            return head +
                   "Add your user to the lp group (sudo usermod -aG lp $USER), then log out "
                   "and in again.";
        case ENOENT:
            if (port.kernel_name) {
                return head + "The kernel lists " + *port.kernel_name +
                       " but its device file is missing: load the ppdev module (sudo modprobe "
                       "ppdev).";
            }
            return head +
                   "Check the device in LPTIO_MAP; if it is a parallel port, load the ppdev "
                   "module (sudo modprobe ppdev).";
        case ENXIO:
        case ENODEV:
            return head +
                   "No parallel port answers behind this device: check that the port is "
                   "enabled and the card seated, or correct LPTIO_MAP.";
        case EBUSY:
            return head + kBusyFix + ".";
        default:
            return head + "Check that the device is a parallel port and that you may use it.";
    }
}

std::string ClaimFailure(const Candidate& port, int error) {
    const std::string head = Subject(port, "claim") + ": " + std::strerror(error) + ". ";
    switch (error) {
        case ENOTTY:
        case EINVAL:
            return head +
                   "The device is not a parallel port (a USB printer adapter such as "
                   "/dev/usb/lp0 cannot drive the data lines): map a /dev/parportN device with "
                   "LPTIO_MAP instead.";
        case ENXIO:
        case ENODEV:
            return head +
                   "Another driver holds the port for itself or the port is gone: unload that "
                   "driver (for example sudo modprobe -r lp), or check LPTIO_MAP.";
        case EBUSY:
            return head + kBusyFix + ".";
        default:
            return head +
                   "Check that the device is a parallel port and that no other "
                   "program uses it.";
    }
}

std::string BusyFailure(const Candidate& port, const std::string& holder) {
    return Subject(port, "claim") + ": " + std::strerror(EBUSY) + " (held by " + holder + "). " +
           kBusyFix + " when " + holder + " is the printer driver.";
}

std::string NoPortFailure(const SystemPaths& paths, const KernelPortList& kernel) {
    return "LPTIO_DRIVER=ppdev, but the kernel lists no parallel port (" + paths.parport_proc +
           ": " + EmptyListingReason(kernel) +
           "). Load the parallel port drivers (sudo modprobe parport_pc ppdev), map a card's "
           "device with LPTIO_MAP, or set LPTIO_DRIVER=sim to try the tool without a port.";
}

std::optional<std::string> KernelNameOf(const std::string& device, const KernelPortList& kernel) {
    const std::string name = std::filesystem::path(device).filename().string();
    for (const KernelPort& port : kernel.ports) {
        if (port.name == name) {
            return name;
        }
    }
    return std::nullopt;
}

std::vector<Candidate> Candidates(const DriverSettings& settings, const KernelPortList& kernel,
                                  const SystemPaths& paths, std::ostream& diagnostics) {
    std::vector<Candidate> candidates;
    for (const PortMapping& mapping : settings.map) {
        candidates.push_back(
            {mapping.base, mapping.device, KernelNameOf(mapping.device, kernel), true});
    }
    for (const KernelPort& port : kernel.ports) {
        const std::string device = paths.dev + "/" + port.name;
        const auto mapped_device = [&](const PortMapping& m) { return m.device == device; };
        const auto mapped_base = [&](const PortMapping& m) { return m.base == port.base; };
        if (std::any_of(settings.map.begin(), settings.map.end(), mapped_device)) {
            continue;
        }
        if (!IsStandardBase(port.base)) {
            diagnostics << "lptio: " << port.name << " is at " << Hex(port.base)
                        << ", not at a standard address; to use it, set for example LPTIO_MAP=378="
                        << device << ".\n";
            continue;
        }
        if (std::any_of(settings.map.begin(), settings.map.end(), mapped_base)) {
            diagnostics << "lptio: " << port.name << " at " << FormatBase(port.base)
                        << " is not used: LPTIO_MAP gives that address to another device.\n";
            continue;
        }
        candidates.push_back({port.base, device, port.name, false});
    }
    for (const std::string& name : kernel.unreadable) {
        diagnostics << "lptio: " << paths.parport_proc << "/" << name
                    << "/base-addr gives no address; that port is not used.\n";
    }
    return candidates;
}

}  // namespace

BackendResult BindPpdev(const DriverSettings& settings, const KernelPortList& kernel,
                        const SystemPaths& paths, std::shared_ptr<SystemCalls> system,
                        std::ostream& diagnostics) {
    if (!ListsAnyPort(kernel) && settings.map.empty()) {
        return {nullptr, NoPortFailure(paths, kernel)};
    }
    // Devices already claimed are released again by the backend if a later
    // one fails.
    auto backend = std::make_shared<PpdevBackend>(system, diagnostics);
    for (const Candidate& port : Candidates(settings, kernel, paths, diagnostics)) {
        // PPCLAIM would block until the holder lets go; refuse up front.
        if (port.kernel_name) {
            if (const auto holder = ActiveDevice(paths.parport_proc, *port.kernel_name)) {
                return {nullptr, BusyFailure(port, *holder)};
            }
        }
        const int fd = system->Open(port.device, O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            return {nullptr, OpenFailure(port, -fd)};
        }
        const int claimed = system->Ioctl(fd, PPCLAIM, nullptr);
        if (claimed < 0) {
            system->Close(fd);
            return {nullptr, ClaimFailure(port, -claimed)};
        }
        backend->Adopt(port.base, port.device, fd);
    }
    return {backend, {}};
}

}  // namespace lptio
