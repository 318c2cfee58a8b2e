/*
 * Splits config text into lines and collects trimmed keys and values, stopping at the first
 * unreadable line with the earlier entries still in the result.
 */
#include "common/config_file.h"

#include "common/ascii_text.h"

namespace common {

ConfigFileResult ParseConfigFile(std::string_view text) {
    ConfigFileResult result;
    int number = 0;
    while (!text.empty()) {
        // Skipped lines count too, so messages match the file's own numbering.
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = TrimmedBlanks(text.substr(0, end));
        // A last line without a newline needs its own case: npos + 1 wraps to 0, which would
        // remove nothing and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        const std::size_t equals = line.find('=');
        const std::string_view key =
            TrimmedBlanks(line.substr(0, equals == std::string_view::npos ? line.size() : equals));
        if (equals == std::string_view::npos || key.empty()) {
            result.error = "line " + std::to_string(number) + ": expected 'key = value'";
            return result;
        }
        // Repeated keys are all kept.
        result.entries.push_back(
            {std::string(key), std::string(TrimmedBlanks(line.substr(equals + 1))), number});
    }
    return result;
}

}  // namespace common
