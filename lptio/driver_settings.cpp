/*
 * Turns four environment variables into driver settings, or into an error text for the person who
 * set them. ReadDriverSettings fetches each one through the caller's lookup, matches the driver
 * word exactly, and hands the map text to ParseMap, which trims, checks and appends one entry at a
 * time. The driver comes first, then the map, and the first problem ends the work, so later
 * variables are not even looked up. After an error the settings may be partly filled, so a caller
 * has to test the error before using them.
 */
#include "lptio/driver_settings.h"

#include <algorithm>
#include <string_view>

#include "lptio/standard_ports.h"

namespace lptio {

namespace {

// Strips spaces and tabs only, so a newline stays part of the text. The result is a view into the
// argument's storage and must not outlive it.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::optional<std::string> NonEmpty(const EnvironmentLookup& lookup, const char* name) {
    auto value = lookup(name);
    // A value made only of blanks is not empty here; in LPTIO_MAP it goes on to ParseMap, which
    // refuses it as an empty entry.
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// Hex digits with an optional 0x or $ in front; nullopt on anything else.
std::optional<std::uint32_t> ParseHexAddress(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    } else if (text.starts_with("$")) {
        text.remove_prefix(1);
    }
    // Eight hex digits fill 32 bits exactly, so the loop below cannot overflow. Leading zeros
    // count too: 000000378 has nine digits and is refused.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // For 378 the value goes 3, then 3 * 16 + 7 = 55, then 55 * 16 + 8 = 888.
        value = value * 16 + digit;
    }
    return value;
}

std::string MapError(const std::string& map, std::string_view entry, const std::string& problem) {
    return "Malformed LPTIO_MAP \"" + map + "\": the entry \"" + std::string(entry) + "\" " +
           problem +
           ". Write comma-separated ADDR=DEVICE pairs, ADDR in hex and one of 378, 278 or "
           "3BC, for example LPTIO_MAP=378=/dev/parport1, or unset LPTIO_MAP.";
}

// Fills `map` from the LPTIO_MAP text; returns the error text, or empty.
std::string ParseMap(const std::string& text, std::vector<PortMapping>& map) {
    std::string_view rest = text;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view entry = Trim(rest.substr(0, comma));
        // The first '=' splits the entry, so a device path may contain another one, but it cannot
        // contain a comma.
        const auto equals = entry.find('=');
        // A trailing comma ends here as well: after "378=/dev/parport1," the rest is empty, and
        // the whole map is refused.
        if (entry.empty()) {
            return MapError(text, entry, "is empty");
        }
        if (equals == std::string_view::npos) {
            return MapError(text, entry, "has no '='");
        }
        const std::string_view address_text = Trim(entry.substr(0, equals));
        const std::string device(Trim(entry.substr(equals + 1)));
        const auto base = ParseHexAddress(address_text);
        if (!base) {
            return MapError(text, entry, "has an address that is not a hexadecimal number");
        }
        if (!IsStandardBase(*base)) {
            return MapError(text, entry, "maps an address that is not 378, 278 or 3BC");
        }
        if (device.empty()) {
            return MapError(text, entry, "names no device");
        }
        const auto same_base = [&](const PortMapping& m) { return m.base == *base; };
        // Compares parsed numbers, so 378 and 0x378 count as the same address.
        if (std::any_of(map.begin(), map.end(), same_base)) {
            return MapError(text, entry, "maps an address that an earlier entry maps already");
        }
        // One process can claim a ppdev device only once.
        const auto same_device = [&](const PortMapping& m) { return m.device == device; };
        // Compares the spelling alone. Two names for one device, such as a link and its target,
        // pass here; SameDeviceTwice finds them after links are resolved.
        if (std::any_of(map.begin(), map.end(), same_device)) {
            return MapError(text, entry, "names a device that an earlier entry names already");
        }
        map.push_back({*base, device});
        if (comma == std::string_view::npos) {
            return {};
        }
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace

SettingsResult ReadDriverSettings(const EnvironmentLookup& lookup) {
    SettingsResult result;
    if (const auto driver = NonEmpty(lookup, "LPTIO_DRIVER")) {
        if (*driver == "auto") {
            result.settings.choice = DriverChoice::kAuto;
        } else if (*driver == "ppdev") {
            result.settings.choice = DriverChoice::kPpdev;
        } else if (*driver == "rawio") {
            result.settings.choice = DriverChoice::kRawIo;
        } else if (*driver == "sim") {
            result.settings.choice = DriverChoice::kSimulated;
        } else {
            result.error = "Unknown LPTIO_DRIVER \"" + *driver +
                           "\". Set it to auto, ppdev, rawio or sim, or unset it for auto.";
            return result;
        }
    }
    if (const auto map = NonEmpty(lookup, "LPTIO_MAP")) {
        result.error = ParseMap(*map, result.settings.map);
        if (!result.error.empty()) {
            return result;
        }
    }
    result.settings.trace_path = NonEmpty(lookup, "LPTIO_TRACE");
    result.settings.sim_file_path = NonEmpty(lookup, "LPTIO_SIM_FILE");
    return result;
}

}  // namespace lptio
