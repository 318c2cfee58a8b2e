#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lptio {

// One parallel port the kernel lists under /proc/sys/dev/parport.
struct KernelPort {
    std::string name;    // "parport0"; also the name of its /dev file
    std::uint32_t base;  // I/O base address, from base-addr
};

struct KernelPortList {
    // errno when the folder cannot be read to its end: ENOENT when the
    // parport module is not loaded; then `ports` and `unreadable` are empty.
    int listing_error = 0;
    std::vector<KernelPort> ports;        // by port number
    std::vector<std::string> unreadable;  // listed ports whose base-addr made no sense
};

// True when the kernel shows any sign of a parallel port, even one whose
// base-addr made no sense.
bool ListsAnyPort(const KernelPortList& list);

// Why the kernel lists no port: the folder's error text, or that it is empty.
std::string EmptyListingReason(const KernelPortList& list);

// Reads the ports the kernel lists in `proc_dir`. base-addr holds the base
// in decimal as its first field ("888\t0\n"; the second is the ECP base).
KernelPortList ListKernelPorts(const std::string& proc_dir);

// The name of the device that has the port claimed right now, as in
// parportN/devices/active ("lp0", "ppdev0"); nullopt when none has, or when
// the kernel does not say.
std::optional<std::string> ActiveDevice(const std::string& proc_dir, const std::string& name);

}  // namespace lptio
