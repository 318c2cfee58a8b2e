#include "ctl/command_line.h"

#include <optional>
#include <vector>

#include "ctl/command_table.h"
#include "relayops/value_parsers.h"

namespace ctl {
namespace {

Invocation UsageError(std::string error) {
    Invocation invocation;
    invocation.action = Invocation::Action::kUsageError;
    invocation.error = std::move(error);
    return invocation;
}

Invocation Only(Invocation::Action action) {
    Invocation invocation;
    invocation.action = action;
    return invocation;
}

std::string Quoted(std::string_view word) {
    return "'" + std::string(word) + "'";
}

// The value of an option that takes one, given as `--name VALUE` or
// `--name=VALUE`; advances `index` past what it used.
struct OptionValue {
    std::string_view name;
    std::optional<std::string_view> value;
};

OptionValue SplitOption(std::span<const std::string_view> words, std::size_t& index,
                        bool takes_value) {
    const std::string_view word = words[index];
    const std::size_t equals = word.find('=');
    OptionValue option{word.substr(0, equals), std::nullopt};
    if (equals != std::string_view::npos) {
        option.value = word.substr(equals + 1);
    } else if (takes_value && index + 1 < words.size()) {
        option.value = words[++index];
    }
    return option;
}

// Applies one option to `invocation`; returns an error, or empty.
std::string ApplyOption(std::span<const std::string_view> words, std::size_t& index,
                        Invocation& invocation) {
    const std::string_view word = words[index];
    const bool takes_value = word.starts_with("--port") || word.starts_with("--wait");
    const OptionValue option = SplitOption(words, index, takes_value);
    if (option.name == "--port" || option.name == "--wait") {
        if (!option.value) {
            return "option " + Quoted(option.name) + " needs a value";
        }
        if (option.name == "--port") {
            const std::optional<std::int32_t> port = relayops::ParsePortAddress(*option.value);
            if (!port) {
                return "'--port' takes $378, $278 or $3BC (also as 0x378 or 888), not " +
                       Quoted(*option.value);
            }
            invocation.options.port = *port;
        } else {
            const std::optional<std::chrono::milliseconds> wait =
                relayops::ParseSeconds(*option.value);
            if (!wait) {
                return "'--wait' takes seconds from 0 to 3600 such as 5 or 0.5, not " +
                       Quoted(*option.value);
            }
            invocation.options.claim_wait = *wait;
        }
        return {};
    }
    if (option.value) {
        return "option " + Quoted(option.name) + " takes no value";
    }
    if (option.name == "--json") {
        invocation.options.json = true;
    } else if (option.name == "--quiet") {
        invocation.options.quiet = true;
    } else {
        return "unknown option " + Quoted(word);
    }
    return {};
}

bool IsOption(std::string_view word) {
    // A lone "-" and negative numbers are words, not options.
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

}  // namespace

Invocation ParseCommandLine(std::span<const std::string_view> words) {
    Invocation invocation;
    std::vector<std::string_view> positional;
    bool options_ended = false;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string_view word = words[index];
        if (options_ended || !IsOption(word)) {
            positional.push_back(word);
        } else if (word == "--") {
            options_ended = true;
        } else if (word == "--help" || word == "-h") {
            return Only(Invocation::Action::kHelp);
        } else if (word == "--version") {
            return Only(Invocation::Action::kVersion);
        } else if (std::string error = ApplyOption(words, index, invocation); !error.empty()) {
            return UsageError(std::move(error));
        }
    }

    if (positional.empty()) {
        return UsageError("no command given");
    }
    const CommandEntry* command = FindCommand(positional.front());
    if (command == nullptr) {
        return UsageError("unknown command " + Quoted(positional.front()));
    }
    const std::span<const std::string_view> arguments =
        std::span<const std::string_view>(positional).subspan(1);
    if (arguments.size() < command->min_arguments) {
        return UsageError(Quoted(command->name) +
                          " needs more words: " + std::string(command->synopsis));
    }
    if (arguments.size() > command->max_arguments) {
        return UsageError("unexpected " + Quoted(arguments[command->max_arguments]) + " after " +
                          Quoted(command->name) + ": " + std::string(command->synopsis));
    }
    ParsedArguments parsed = command->parse(arguments);
    if (!parsed.error.empty()) {
        return UsageError(std::move(parsed.error));
    }
    invocation.request = std::move(parsed.request);
    return invocation;
}

}  // namespace ctl
