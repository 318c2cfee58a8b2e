/*
 * Splits the text of a configuration file into key and value entries, each with its line number,
 * and stops at the first malformed line. Entries keep the order of the file, and repeated keys are
 * all kept.
 */
#include "relayops/config_file.h"

namespace relayops {

namespace {

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

ConfigFileResult ParseConfigFile(std::string_view text) {
    ConfigFileResult result;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        // A last line without a newline empties the text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.starts_with('#')) {
            continue;
        }
        // Only the first '=' separates, and a '#' after the start of a line is ordinary text: "a =
        // b=c # d" gives the value "b=c # d".
        const std::size_t equals = line.find('=');
        const std::string_view key =
            Trimmed(line.substr(0, equals == std::string_view::npos ? line.size() : equals));
        if (equals == std::string_view::npos || key.empty()) {
            result.error = "line " + std::to_string(number) + ": expected 'key = value'";
            return result;
        }
        result.entries.push_back(
            {std::string(key), std::string(Trimmed(line.substr(equals + 1))), number});
    }
    return result;
}

}  // namespace relayops
