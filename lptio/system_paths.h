#pragma once

#include <string>

namespace lptio {

// Where the kernel shows its parallel ports. Tests point both at a folder of
// their own; the program uses the defaults.
struct SystemPaths {
    std::string parport_proc = "/proc/sys/dev/parport";  // parportN/base-addr, ...
    std::string dev = "/dev";                            // parportN device files
};

}  // namespace lptio
