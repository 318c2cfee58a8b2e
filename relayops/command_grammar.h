#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "relayops/command.h"

// The one table of verbs that every reader and writer of a command goes
// through: ctl's words ("pulse 3 500ms"), the socket's and HTTP's JSON
// command objects ({"command":"pulse","relay":3,"ms":500}) and the log's
// words. A verb is a row; how each kind of argument is read and written is
// said once, in command_words.cpp and command_object.cpp.
namespace relayops {

// What follows a verb. Each kind is one or more words in ctl and one key in
// a JSON command object:
//   kRelays    words N... (numbers or names)  "relays": [1,"PSU"]
//   kRelay     word N                         "relay": 3 or "PSU"
//   kByte      word BYTE ($A5, 0xA5, 165)     "byte": 165
//   kOnOff     word on|off                    "on": true
//   kDuration  word DURATION (500ms, 3s)      "ms": 500
//   kTarget    word N (a relay, a group or    "relay": 3, "dut" or [1,2]
//              a list such as 1,2)
//   kCycleTime word DURATION, may be left out "ms": 500, may be left out
//   kLease     word DURATION, may be left out "lease_ms": 30000, may be left out
//   kReason    the words left, as one text    "reason": "being serviced"
// kRelays (a relay word may also name a group) and kTarget take groups;
// kRelay takes one relay.
enum class Argument {
    kRelays,
    kRelay,
    kByte,
    kOnOff,
    kDuration,
    kTarget,
    kCycleTime,
    kLease,
    kReason
};

// The longest reason a lock may give, in bytes.
inline constexpr std::size_t kLongestReason = 200;

// What is wrong with a lock's reason (empty, too long, not UTF-8, a control
// character: it goes into log lines and status), or empty.
std::string ReasonError(std::string_view reason);

// Whether an argument may be left out; only the last ones of a verb may.
bool Optional(Argument argument);

// The values of a verb's arguments, each in the field of its kind.
struct ArgumentValues {
    std::uint8_t relays = 0;                                // kRelays and kTarget, as a mask
    int relay = 0;                                          // kRelay, 1..8
    std::uint8_t byte = 0;                                  // kByte
    bool on = false;                                        // kOnOff
    std::chrono::milliseconds duration{0};                  // kDuration
    std::optional<std::chrono::milliseconds> cycle_time{};  // kCycleTime
    std::optional<std::chrono::milliseconds> lease{};       // kLease
    std::string reason{};                                   // kReason
};

struct Verb {
    std::string_view name;
    std::span<const Argument> arguments;  // in the order the words take them
    // Whether tarnwick-ctl takes the verb as words and lists it in --help;
    // end-pulse is only what ctl itself sends the service when a signal ends
    // its pulse.
    bool ctl_words;
    std::string_view summary;  // what it does, for --help
    std::string_view example;  // a whole command line, for --help
    // The command that the values make; nullopt for watch, which asks the
    // service for a stream of latches and is no command.
    std::optional<Command> (*make)(const ArgumentValues& values);
    // The values that write `command` if this verb is the one that writes it.
    std::optional<ArgumentValues> (*split)(const Command& command);
};

// Every verb, in the order --help and the socket's messages list them.
std::span<const Verb> Verbs();

// The verb called `name` (case matters), or null.
const Verb* FindVerb(std::string_view name);

// The verb that writes `command`, with its values.
struct VerbAndValues {
    const Verb* verb;
    ArgumentValues values;
};
VerbAndValues VerbOf(const Command& command);

// A command read from words or from a JSON command object: its verb and its
// command (none for watch), or what is wrong, for whoever sent it.
struct ParsedCommand {
    const Verb* verb = nullptr;  // null with an error
    std::optional<Command> command;
    std::string error;  // empty when `verb` is usable
};

// "on N...", "pulse N DURATION": the verb with its arguments as --help and
// ctl's usage errors show them.
std::string Synopsis(const Verb& verb);

// `command` as tarnwick-ctl's words write it ("on 1 3", "pulse 2 500ms").
std::string CommandWords(const Command& command);

}  // namespace relayops
