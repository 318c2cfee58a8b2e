/*
 * Builds the service's options in a fixed order: command line, config file, the rows' parsers over
 * both, then CompleteOptions for defaults and combined checks. The command line goes first because
 * it may name the config file. The first error at any stage ends the run with its message.
 */
#include "tarnwickd/service_options.h"

#include <vector>

#include "tarnwickd/options/command_line_options.h"
#include "tarnwickd/options/complete_options.h"
#include "tarnwickd/options/config_file_options.h"
#include "tarnwickd/options/option_row.h"

namespace tarnwickd {

OptionsResult ReadOptions(std::span<const std::string> args, const OptionSources& sources) {
    OptionsResult result;
    const auto failed = [&](std::string error) {
        result.outcome = OptionsResult::Outcome::kError;
        result.error = std::move(error);
        return result;
    };
    GatheredOptions gathered;
    std::vector<OptionValue> from_arguments;
    if (auto error = ReadCommandLine(args, gathered, from_arguments)) {
        return failed(std::move(*error));
    }
    // Help, version and reload leave before the config file is read, so a broken file cannot get
    // in their way.
    if (gathered.outcome != OptionsResult::Outcome::kRun) {
        result.outcome = gathered.outcome;
        result.reload_pid = gathered.reload_pid;
        return result;
    }
    std::vector<OptionValue> settings;
    if (auto error = ReadConfigFile(gathered.config_path.value_or(kDefaultConfigPath),
                                    gathered.config_path.has_value(), sources, settings)) {
        return failed(std::move(*error));
    }
    // Read after the file's, the command line's settings override them.
    settings.insert(settings.end(), from_arguments.begin(), from_arguments.end());
    // With broker = A in the file and --broker B, A is stored first and B replaces it. Overridden
    // values are parsed as well, so a bad one in the file is still an error. Each item must carry
    // its row by now.
    for (const OptionValue& item : settings) {
        if (auto error = item.row->parse(item, gathered)) {
            return failed(std::move(*error));
        }
    }
    if (auto error = CompleteOptions(gathered, sources)) {
        return failed(std::move(*error));
    }
    result.options = std::move(gathered.options);
    return result;
}

}  // namespace tarnwickd
