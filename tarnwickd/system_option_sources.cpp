/*
 * Fills an OptionSources with the process environment, the regular-file reader and the host name.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "common/regular_file.h"
#include "tarnwickd/service_options.h"

namespace tarnwickd {

namespace {

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte of the zeroed array is held back, so the name stays terminated even if cut.
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace

OptionSources SystemOptionSources() {
    return {
        [](const char* name) {
            const char* value = std::getenv(name);
            return value == nullptr ? std::nullopt : std::optional<std::string>(value);
        },
        common::ReadRegularFile,
        HostName(),
    };
}

}  // namespace tarnwickd
