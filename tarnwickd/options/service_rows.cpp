/*
 * Supplies the rows of the service itself: where its configuration comes from, the port, the
 * relays' names and pulses, and the options that end in something other than a normal run. The
 * lambdas check one value each and store it in the gathered options. Rows that end the run set an
 * outcome through Ends, which ReadOptions looks at right after the command line. Those rows are
 * command-line only, since by the time a config file's settings are parsed that decision has been
 * made.
 */
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "common/utf8_text.h"
#include "relayops/value_parsers.h"
#include "tarnwickd/options/option_rows.h"
#include "tarnwickd/options/value_checks.h"

namespace tarnwickd {

namespace {

using Error = std::optional<std::string>;

// The two words are matched exactly, in lower case, before the value is tried as a byte: $A5 gives
// mode kByte with 165. No result means that it is none of the three.
std::optional<StartState> ParseStartState(std::string_view value) {
    if (value == "keep") {
        return StartState{};
    }
    if (value == "off") {
        return StartState{StartState::Mode::kOff, 0};
    }
    if (const std::optional<std::uint8_t> byte = relayops::ParseByte(value)) {
        return StartState{StartState::Mode::kByte, *byte};
    }
    return std::nullopt;
}

// Returns no error, because asking for help, the version or a reload is a valid request; the
// outcome alone tells ReadOptions to stop there.
Error Ends(GatheredOptions& gathered, OptionsResult::Outcome outcome) {
    gathered.outcome = outcome;
    return std::nullopt;
}

constexpr OptionRow kRows[] = {
    {"config", "FILE", "read options from FILE (default /etc/tarnwick/tarnwickd.conf)",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         // Stored unchecked: a wrong path shows when the file is read. That the optional is set
         // also marks the file as named, which makes a missing one an error.
         gathered.config_path = item.value;
         return std::nullopt;
     },
     OptionScope::kCommandLineOnly},
    {"check-config", "", "check the whole configuration without touching the port, and exit",
     [](const OptionValue&, GatheredOptions& gathered) -> Error {
         // Unlike help or version, this leaves the outcome at kRun, so the config file is still
         // read and CompleteOptions still checks everything.
         gathered.options.check_config = true;
         return std::nullopt;
     },
     OptionScope::kCommandLineOnly},
    {"port", "ADDR", "parallel port base address, $378, $278 or $3BC (default $378)",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         const std::optional<std::int32_t> base = relayops::ParsePortAddress(item.value);
         if (!base) {
             return NotA(item, "a parallel port address ($378, $278 or $3BC)");
         }
         gathered.options.port_address = *base;
         return std::nullopt;
     }},
    {"start-state", "STATE", "keep (default), off, or a byte such as $A5 to latch at start",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         const std::optional<StartState> state = ParseStartState(item.value);
         if (!state) {
             return NotA(item, "keep, off or a byte ($A5, 0xA5 or 165)");
         }
         gathered.options.start_state = *state;
         return std::nullopt;
     }},
    {"socket-admin-group", "GROUP",
     "the control socket's peers in GROUP, beside root, may lock, unlock and end others' holds",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         // This looks at the spelling only, not at whether such a group exists. Blanks, colons,
         // commas and slashes are refused, so a list such as "a,b" is not taken for one name.
         if (item.value.empty() || item.value.find_first_of(" \t:,/") != std::string::npos) {
             return NotA(item, "a group's name such as tarnwick-admin");
         }
         gathered.options.socket_admin_group = item.value;
         return std::nullopt;
     }},
    {"state-directory", "DIR",
     "folder for what outlives a run (default: systemd's $STATE_DIRECTORY)",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         // The service and its failsafe must find one folder, whatever
         // folder each runs in.
         if (!item.value.starts_with('/')) {
             // An empty value ends up here too, as it does not start with a slash.
             return NotA(item, "an absolute path");
         }
         gathered.options.state_directory = item.value;
         return std::nullopt;
     }},
    {"name.N", "NAME", "name of relay N (1..8) in Home Assistant",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         const std::string relay = std::to_string(item.relay);
         if (item.value.empty()) {
             return item.where + ": needs a name for relay " + relay;
         }
         // Home Assistant drops a discovery config that is not UTF-8 without
         // a word, and the relay would just not appear.
         if (!common::IsValidUtf8(item.value)) {
             return item.where + ": the name of relay " + relay + " is not valid UTF-8";
         }
         // Relays count from 1 and the array from 0, so name.3 goes to index 2. FindOption must
         // have filled in the relay: the 0 of an ordinary key would turn into a huge index here.
         gathered.options.relay_names[static_cast<std::size_t>(item.relay - 1)] = item.value;
         return std::nullopt;
     }},
    {"pulse.N", "DURATION", "press of relay N's pulse button: 500ms, 3s... (default 1s)",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         const std::optional<std::chrono::milliseconds> duration =
             relayops::ParseDuration(item.value);
         if (!duration) {
             return NotA(item, "a pulse length from 1ms to 1h with its unit, such as 500ms or 3s");
         }
         // The same shift as for the names: pulse.1 is stored at index 0.
         gathered.options.pulse_durations[static_cast<std::size_t>(item.relay - 1)] = *duration;
         return std::nullopt;
     }},
    {"help", "", "print this help and exit",
     [](const OptionValue&, GatheredOptions& gathered) {
         return Ends(gathered, OptionsResult::Outcome::kHelp);
     },
     OptionScope::kCommandLineOnly, 'h'},
    {"reload", "PID",
     "ask the service running as PID to reload, and wait until it has (the units' ExecReload=)",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         char* end = nullptr;
         // strtol stops at the first character that is no digit, so "12x" leaves end at the x and
         // is refused. The lower limit keeps out init's 1 as well as 0 and negative numbers, which
         // kill() takes for process groups; the upper one makes the cast to int below lossless.
         const long pid = std::strtol(item.value.c_str(), &end, 10);
         if (item.value.empty() || *end != '\0' || pid < 2 || pid > INT32_MAX) {
             return NotA(item, "process id");
         }
         gathered.reload_pid = static_cast<int>(pid);
         return Ends(gathered, OptionsResult::Outcome::kReload);
     },
     OptionScope::kCommandLineOnly},
    {"version", "", "print the version and exit",
     [](const OptionValue&, GatheredOptions& gathered) {
         return Ends(gathered, OptionsResult::Outcome::kVersion);
     },
     OptionScope::kCommandLineOnly},
};

}  // namespace

// FindOption hands out pointers to these rows, which is why they are static data and not built for
// each call.
std::span<const OptionRow> ServiceOptionRows() {
    return kRows;
}

}  // namespace tarnwickd
