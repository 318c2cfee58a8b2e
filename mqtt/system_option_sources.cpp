/*
 * Supplies the option reader with the process's real environment, files and host name.
 */
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "mqtt/bridge_options.h"
#include "relayops/regular_file.h"

namespace mqtt {

namespace {

std::string HostName() {
    // Zero-filled, with the last byte held back from gethostname, so a truncated name is still
    // terminated.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

}  // namespace

OptionSources SystemOptionSources() {
    return {
        [](const char* name) {
            // An unset variable gives nothing; one set to nothing gives an empty string.
            const char* value = std::getenv(name);
            return value == nullptr ? std::nullopt : std::optional<std::string>(value);
        },
        relayops::ReadRegularFile,
        HostName(),
    };
}

}  // namespace mqtt
