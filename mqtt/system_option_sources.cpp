#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mqtt/bridge_options.h"

namespace mqtt {

namespace {

FileRead ReadWholeFile(const std::string& path) {
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {std::nullopt, errno != 0 ? errno : EIO};
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        return {std::nullopt, EIO};
    }
    return {text.str(), 0};
}

std::string HostName() {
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
            const char* value = std::getenv(name);
            return value == nullptr ? std::nullopt : std::optional<std::string>(value);
        },
        ReadWholeFile,
        HostName(),
    };
}

}  // namespace mqtt
