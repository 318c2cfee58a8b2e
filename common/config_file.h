#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// One `key = value` line of a config file.
struct ConfigEntry {
    std::string key;
    std::string value;
    int line = 0;  // 1-based, for messages

    friend bool operator==(const ConfigEntry&, const ConfigEntry&) = default;
};

struct ConfigFileResult {
    std::vector<ConfigEntry> entries;  // in file order
    std::string error;                 // empty when every line was readable
};

// Reads `key = value` lines: spaces around key and value are dropped, blank
// lines and lines starting with `#` are skipped, the value is everything
// after the first `=` (so it may hold `=` and `#`). A line without `=` or
// with an empty key is an error naming the line.
ConfigFileResult ParseConfigFile(std::string_view text);

}  // namespace common
