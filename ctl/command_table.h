#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "relayops/board_profile.h"
#include "relayops/command.h"

namespace ctl {

// A command's words after its name turned into a command, or the usage
// error that names the bad word. A relay is named by its number or by its
// name in the board's profile.
struct ParsedArguments {
    relayops::Command command;
    bool watch = false;  // the command is `watch`, which no relayops::Command is
    std::string error;   // empty when `command` is usable
};

using ArgumentParser = ParsedArguments (*)(std::span<const std::string_view> arguments,
                                           const relayops::BoardProfile& profile);

// One command of the table: its name, how many words follow it, how it reads
// them, and its line of help.
struct CommandEntry {
    std::string_view name;
    std::string_view synopsis;  // "on N..."
    std::string_view summary;   // what it does, for --help
    std::string_view example;   // a whole command line
    std::size_t min_arguments;
    std::size_t max_arguments;
    ArgumentParser parse;
};

// Every command, in the order --help lists them.
std::span<const CommandEntry> Commands();

// The command called `name`, or null.
const CommandEntry* FindCommand(std::string_view name);

}  // namespace ctl
