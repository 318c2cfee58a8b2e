#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarnwickd/service_options.h"

namespace tarnwickd {

struct OptionRow;

// One setting as it was given, on the command line or in the config file.
struct OptionValue {
    std::string key;                 // as given: "broker", "name.3"
    std::string value;               // "yes" for a flag on the command line
    std::string where;               // "option '--broker'" or "FILE line 3", to start a message
    const OptionRow* row = nullptr;  // the row that reads it
    int relay = 0;                   // 1..8 for a per-relay key such as name.3
};

// What the rows write to: the options, and what is settled only once every
// setting has been read (the password file, the board's default).
struct GatheredOptions {
    ServiceOptions options;
    OptionsResult::Outcome outcome = OptionsResult::Outcome::kRun;
    int reload_pid = 0;  // with kReload
    std::optional<std::string> config_path;
    std::optional<std::string> password_file;
    bool board_given = false;
};

// Reads one value into `gathered`; what is wrong with it, or nothing.
using OptionParser = std::optional<std::string> (*)(const OptionValue& item,
                                                    GatheredOptions& gathered);

// Where a key may be given. Those that change what the program does rather
// than how it serves (--config, --remove-discovery) are for the command line.
enum class OptionScope { kAnywhere, kCommandLineOnly };

// One row of the option table: a config file key and the long option of the
// same name, with its help and what reads its value into the options.
struct OptionRow {
    std::string_view key;         // "name.N": one key for each relay, name.1..name.8
    std::string_view value_name;  // empty: a flag, which takes no value
    std::string_view help;        // its line in --help
    OptionParser parse;
    OptionScope scope = OptionScope::kAnywhere;
    char short_name = 0;  // none but --help has one
};

// The rows a door, or the service as a whole, brings to the table.
struct OptionGroup {
    std::string_view title;  // heading in --help; empty for the first group
    std::span<const OptionRow> rows;
};

}  // namespace tarnwickd
