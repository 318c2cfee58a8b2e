/*
 * Turns a failed ppdev binding into text for the operator; the functions only build strings and
 * touch no device. Messages about a single device start from Subject, which names device and
 * address, then add the system's error text and a remedy chosen by errno or by the holder's name.
 * Messages about missing or unreadable ports draw on the kernel's listing and its path instead.
 * Error numbers are expected as positive errno values, since they go straight to std::strerror.
 */
#include "lptio/ppdev_failures.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "lptio/standard_ports.h"

namespace lptio {

namespace {

// Has no closing full stop, because the callers append it.
constexpr const char* kBusyFix =
    "Another program or driver holds the port: stop it, or unload the lp module (sudo modprobe "
    "-r lp)";

std::string DeviceName(const PpdevCandidate& port) {
    // A device reached under its own name is printed once; a symlink shows both, as in
    // "/dev/relayboard (that is /dev/parport0)".
    if (port.resolved == port.device) {
        return port.device;
    }
    return port.device + " (that is " + port.resolved + ")";
}

std::string Subject(const PpdevCandidate& port, const char* action) {
    // The explicit std::string makes this a string concatenation: "Cannot " + action would add two
    // pointers and not compile. The text ends without punctuation so that callers can go on with a
    // colon.
    std::string text = std::string("Cannot ") + action + " " + DeviceName(port) +
                       " for the port at " +
                       board::PortAddressName(static_cast<std::int32_t>(port.base));
    if (port.from_map) {
        text += " (from LPTIO_MAP)";
    }
    return text;
}

// Whether `holder` is `prefix` followed by a number, as in "ppdev0".
bool IsNumbered(const std::string& holder, const std::string& prefix) {
    // The size test refuses a bare prefix: "lp" has no number, and the loop below would otherwise
    // accept it without looking at a single character.
    if (holder.size() <= prefix.size() || !holder.starts_with(prefix)) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < holder.size(); ++i) {
        // std::isdigit is undefined for negative values, which a plain char can hold, hence the
        // cast.
        if (std::isdigit(static_cast<unsigned char>(holder[i])) == 0) {
            return false;
        }
    }
    return true;
}

// What the holder likely is, and what to do about it.
std::string HolderAndFix(const std::string& holder) {
    // Each return starts with " (" and brings its own full stop, so it can follow the error text
    // directly. "lp0" gets the printer advice, while "lpx" falls through to the general one.
    if (IsNumbered(holder, "ppdev")) {
        return " (held by " + holder +
               ": another program that uses the port through ppdev, for example the Tarnwick "
               "window, tarnwick-ctl or tarnwickd). End that program, or let it finish, and "
               "try again.";
    }
    if (IsNumbered(holder, "lp")) {
        return " (held by " + holder +
               ": the printer driver). Unload it (sudo modprobe -r lp) and try again.";
    }
    return " (held by " + holder + ": the kernel driver of that name). Unload that driver and " +
           "try again.";
}

}  // namespace

std::string PpdevOpenFailure(const PpdevCandidate& port, int error) {
    const std::string head = Subject(port, "open") + ": " + std::strerror(error) + ". ";
    switch (error) {
        case EACCES:
        case EPERM:
            return head +
                   "Add your user to the lp group (sudo usermod -aG lp $USER), then log out "
                   "and in again.";
        case ENOENT:
            // With a kernel name the port exists and just its device file is absent; without one
            // the path itself may be wrong, so the advice starts there.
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

std::string PpdevClaimFailure(const PpdevCandidate& port, int error) {
    const std::string head = Subject(port, "claim") + ": " + std::strerror(error) + ". ";
    switch (error) {
        // ENOTTY is the answer of a device that does not know the ioctl, so the advice is another
        // device rather than another try.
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

std::string PpdevBusyFailure(const PpdevCandidate& port, const std::optional<std::string>& holder,
                             std::chrono::milliseconds waited) {
    // No errno is passed in: the text is fixed to EBUSY, as a wait can end without a claim having
    // been tried.
    std::string text = Subject(port, "claim") + ": " + std::strerror(EBUSY);
    if (waited > std::chrono::milliseconds::zero()) {
        text += ", still after waiting " + std::to_string(waited.count()) + " ms";
    }
    if (holder) {
        return text + HolderAndFix(*holder);
    }
    return text + ". " + kBusyFix + ".";
}

std::string NoPortFailure(DriverChoice choice, const SystemPaths& paths,
                          const KernelPortList& kernel) {
    const std::string head = choice == DriverChoice::kPpdev
                                 ? "LPTIO_DRIVER=ppdev, but the kernel lists no parallel port"
                                 : "No parallel port found: the kernel lists none";
    return head + " (" + paths.parport_proc + ": " + EmptyListingReason(kernel) +
           "). Load the parallel port drivers (sudo modprobe parport_pc ppdev), map a card's "
           "device with LPTIO_MAP, or set LPTIO_DRIVER=sim to try the tool without a port.";
}

std::string NoPortAtFailure(std::int32_t port_address, const SystemPaths& paths,
                            const KernelPortList& kernel) {
    std::string listed;
    // Two ports give "parport0 at ..., parport1 at ...", the separator being left out while the
    // list is still empty; no ports leave it empty, which prints as "none".
    for (const KernelPort& port : kernel.ports) {
        listed += (listed.empty() ? "" : ", ") + port.name + " at " +
                  board::PortAddressName(static_cast<std::int32_t>(port.base));
    }
    return "No parallel port at " + board::PortAddressName(port_address) + ": the kernel lists " +
           (listed.empty() ? std::string("none") : listed) + " (" + paths.parport_proc +
           "). Choose one of those with --port, or map a card's device to that address with "
           "LPTIO_MAP.";
}

std::string UnreadableListingFailure(const SystemPaths& paths, const KernelPortList& kernel) {
    return "Cannot read the kernel's list of parallel ports in " + paths.parport_proc + ": " +
           std::strerror(kernel.listing_error) +
           ". Check that /proc is mounted and readable, or set LPTIO_DRIVER=sim to try the tool "
           "without a port.";
}

// DeviceName adds the resolved path to a symlink, so two different names visibly meet at the same
// device.
std::string SameDeviceTwiceFailure(const PpdevCandidate& first, const PpdevCandidate& second) {
    return "LPTIO_MAP gives " + board::PortAddressName(static_cast<std::int32_t>(first.base)) +
           " and " + board::PortAddressName(static_cast<std::int32_t>(second.base)) +
           " the same device, " + DeviceName(first) + " and " + DeviceName(second) +
           ": one device serves one address. Correct LPTIO_MAP.";
}

}  // namespace lptio
