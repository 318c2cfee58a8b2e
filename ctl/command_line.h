#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relayops/board_profile.h"
#include "relayops/command.h"

namespace ctl {

inline constexpr const char* kProgramName = "tarnwick-ctl";

// The options that apply to every command.
struct Options {
    std::int32_t port_address = 888;  // $378
    bool json = false;
    bool quiet = false;
    // --wait: how long a port another program holds is waited for (none:
    // fail at once), and how long the command may wait for its turn in
    // tarnwickd's queue (none: kDefaultQueueWait).
    std::optional<std::chrono::milliseconds> wait;
    // --limit: how many of the history's newest entries (none: the
    // service's default); history's only.
    std::optional<std::size_t> limit;
    bool port_given = false;  // --port: a local port, which --url may not go with
    // --url, --token-file, --cacert: the remote service and how to reach it.
    std::string url;
    std::string token_file;
    std::string ca_file;

    friend bool operator==(const Options&, const Options&) = default;
};

// What the command line asks for, checked in full before the port is touched.
struct Invocation {
    // kWatch: `watch`, and kHistory: `history`, which only the service can serve.
    enum class Action { kRun, kWatch, kHistory, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    Options options;
    relayops::Command command;         // kRun
    std::optional<int> history_relay;  // kHistory: the relay whose entries it shows
    // With a hold: the program to run while the relays are held and its
    // arguments, the words after the hold's `--`.
    std::vector<std::string> program;
    std::string error;  // kUsageError: one line naming the bad word, no prefix
    // kUsageError: in the command's words, after the options (which
    // `options` then holds), where a relay's name may be one the board
    // profile read lacks.
    bool in_command_words = false;
};

// How --help and the usage errors show the hold, whose command ctl runs.
inline constexpr const char* kHoldSynopsis = "hold N on|off -- COMMAND...";
inline constexpr const char* kHistorySynopsis = "history [N] [--limit K]";

// Reads the words after the program name: options (anywhere before `--`,
// long ones by their whole name only), then a command from the table with
// its own words, where a relay may go by its name in `profile`; a hold's
// `--` (the first after its verb) starts the program it runs. --help and
// --version win over everything after them.
Invocation ParseCommandLine(std::span<const std::string_view> words,
                            const relayops::BoardProfile& profile);

}  // namespace ctl
