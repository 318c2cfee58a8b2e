/*
 * Turns the config file into settings that wait to be parsed: each entry is matched to its row in
 * the option table and keeps its file and line for messages. No value is checked here, since the
 * caller runs the rows' parsers later, together with those of the command line.
 */
#include "tarnwickd/options/config_file_options.h"

#include <cerrno>

#include "common/config_file.h"
#include "common/regular_file.h"
#include "tarnwickd/options/option_table.h"
#include "tarnwickd/options/value_checks.h"

namespace tarnwickd {

std::optional<std::string> ReadConfigFile(const std::string& path, bool named,
                                          const OptionSources& sources,
                                          std::vector<OptionValue>& settings) {
    const common::FileRead read = sources.read_file(path, kConfigFileMaxBytes);
    if (!read.text) {
        // Only a file that does not exist is forgiven: one at the default path that exists but
        // cannot be read is still an error.
        if (!named && read.error == ENOENT) {
            return std::nullopt;
        }
        return "cannot read the config file " + path + ": " + common::WhyUnread(read);
    }
    const common::ConfigFileResult parsed = common::ParseConfigFile(*read.text);
    if (!parsed.error.empty()) {
        return path + " " + parsed.error;
    }
    for (const common::ConfigEntry& entry : parsed.entries) {
        const std::string where = path + " line " + std::to_string(entry.line);
        // Tested before the lookup, which has no row for this key and would only call it unknown.
        if (entry.key == "password") {
            return where + ": " + kPasswordRefusal;
        }
        const std::optional<FoundOption> found = FindOption(entry.key);
        // A command-line-only key such as remove-discovery gets the same answer as a misspelt one.
        if (!found || found->row->scope == OptionScope::kCommandLineOnly) {
            return where + ": unknown key '" + entry.key + "'";
        }
        settings.push_back({entry.key, entry.value, where, found->row, found->relay});
    }
    return std::nullopt;
}

}  // namespace tarnwickd
