#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lptio {

// Which backend LPTIO_DRIVER asks for.
enum class DriverChoice { kAuto, kPpdev, kRawIo, kSimulated };

// One LPTIO_MAP entry: the device that serves a standard base address.
struct PortMapping {
    std::uint32_t base;
    std::string device;

    friend bool operator==(const PortMapping&, const PortMapping&) = default;
};

// The driver's own settings, read once when the program starts.
struct DriverSettings {
    DriverChoice choice = DriverChoice::kAuto;
    std::vector<PortMapping> map;              // LPTIO_MAP, in the order given
    std::optional<std::string> trace_path;     // LPTIO_TRACE
    std::optional<std::string> sim_file_path;  // LPTIO_SIM_FILE
};

struct SettingsResult {
    DriverSettings settings;
    std::string error;  // empty when the settings are usable
};

// Looks up one environment variable; nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads LPTIO_DRIVER, LPTIO_MAP, LPTIO_TRACE and LPTIO_SIM_FILE. An empty variable counts as
// unset. On a bad value `error` says what is wrong and how to write it.
SettingsResult ReadDriverSettings(const EnvironmentLookup& lookup);

}  // namespace lptio
