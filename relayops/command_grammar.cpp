/*
 * Keeps the command language in one table, kVerbs, which is read in both directions. A row's first
 * function builds a Command from argument values, and its second takes a Command apart again or
 * answers with nothing if the command is not its own. FindVerb goes from a name to its row, and
 * VerbOf from a Command to its row and values, by asking the rows in turn. Synopsis and
 * CommandWords then write text from what the row says, so the names and argument order come from
 * the same place as the commands. The table is constant and lives as long as the program, so
 * pointers to its rows stay valid.
 */
#include "relayops/command_grammar.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "common/utf8_text.h"
#include "relayops/command_words.h"

namespace relayops {
namespace {

// Each list holds a verb's arguments in the order Synopsis writes them. Those that may be left out
// stand last, as kLease does in kHoldArguments.
constexpr Argument kRelayList[] = {Argument::kRelays};
constexpr Argument kOneRelay[] = {Argument::kRelay};
constexpr Argument kOneByte[] = {Argument::kByte};
constexpr Argument kOnOrOff[] = {Argument::kOnOff};
constexpr Argument kRelayAndDuration[] = {Argument::kRelay, Argument::kDuration};
constexpr Argument kCycleArguments[] = {Argument::kTarget, Argument::kCycleTime};
constexpr Argument kHoldArguments[] = {Argument::kTarget, Argument::kOnOff, Argument::kLease};
constexpr Argument kOneTarget[] = {Argument::kTarget};
constexpr Argument kLockArguments[] = {Argument::kTarget, Argument::kReason};

// Null when the command is another alternative. The pointer leads into `command` and must not
// outlive it.
template <typename Wanted>
const Wanted* As(const Command& command) {
    return std::get_if<Wanted>(&command);
}

// Says that the command does not belong to this row, so VerbOf goes on to the next. As a function
// it also gives the short lambdas their return type, which a bare std::nullopt would not.
std::optional<ArgumentValues> None() {
    return std::nullopt;
}

// Says that the command does belong to the row but has no arguments; an empty optional here would
// make VerbOf pass over it.
std::optional<ArgumentValues> NoValues() {
    return ArgumentValues{};
}

// The direction is a template parameter, so each of the three switching verbs gets a plain
// function of its own to put in its row.
template <RelaySwitch how>
std::optional<Command> MakeSwitch(const ArgumentValues& values) {
    return SwitchRelays{how, values.relays};
}

template <RelaySwitch how>
std::optional<ArgumentValues> SplitSwitch(const Command& command) {
    const auto* c = As<SwitchRelays>(command);
    // On, off and toggle share one Command alternative, so the type alone is not enough. Without
    // the test of `how`, the "on" row would claim a toggle as well, since it comes first.
    if (c == nullptr || c->how != how) {
        return None();
    }
    return ArgumentValues{.relays = c->relays};
}

// A new verb is its Command alternative, the executor's case and a row here;
// its arguments are read and written by their kind, so a kind that is new
// is the only thing command_words.cpp and command_object.cpp learn.
constexpr std::array kVerbs = {
    Verb{"status",
         {},
         true,
         "show the relay byte the port holds, and each relay",
         "tarnwick-ctl status",
         [](const ArgumentValues&) -> std::optional<Command> { return ReadStatus{}; },
         [](const Command& command) { return As<ReadStatus>(command) ? NoValues() : None(); }},
    Verb{"on", kRelayList, true, "switch relays N on, keep the others", "tarnwick-ctl on 1 3",
         MakeSwitch<RelaySwitch::kOn>, SplitSwitch<RelaySwitch::kOn>},
    Verb{"off", kRelayList, true, "switch relays N off, keep the others", "tarnwick-ctl off 1",
         MakeSwitch<RelaySwitch::kOff>, SplitSwitch<RelaySwitch::kOff>},
    Verb{"toggle", kRelayList, true, "switch relays N to the other state", "tarnwick-ctl toggle 2",
         MakeSwitch<RelaySwitch::kToggle>, SplitSwitch<RelaySwitch::kToggle>},
    Verb{
        "set", kOneByte, true, "latch BYTE (0..255, '$A5', 0xA5 or 165)", "tarnwick-ctl set 0xA5",
        [](const ArgumentValues& values) -> std::optional<Command> { return SetByte{values.byte}; },
        [](const Command& command) -> std::optional<ArgumentValues> {
            // Only the field this verb uses is filled in; the others keep their defaults and have
            // no meaning for it.
            const auto* c = As<SetByte>(command);
            return c ? std::optional(ArgumentValues{.byte = c->byte}) : None();
        }},
    Verb{
        "all", kOnOrOff, true, "switch every relay on or off", "tarnwick-ctl all off",
        [](const ArgumentValues& values) -> std::optional<Command> { return SwitchAll{values.on}; },
        [](const Command& command) -> std::optional<ArgumentValues> {
            // "all off" is a match with `on` false. What tells VerbOf to go on is the empty
            // optional, not the value inside.
            const auto* c = As<SwitchAll>(command);
            return c ? std::optional(ArgumentValues{.on = c->on}) : None();
        }},
    Verb{"pulse", kRelayAndDuration, true,
         "switch relay N over for DURATION (1ms to 1h), then back", "tarnwick-ctl pulse 1 3s",
         [](const ArgumentValues& values) -> std::optional<Command> {
             return PulseRelay{values.relay, values.duration};
         },
         [](const Command& command) -> std::optional<ArgumentValues> {
             const auto* c = As<PulseRelay>(command);
             return c ? std::optional(ArgumentValues{.relay = c->relay, .duration = c->duration})
                      : None();
         }},
    Verb{"end-pulse", kOneRelay, false, "", "",
         [](const ArgumentValues& values) -> std::optional<Command> {
             // The row has no help text or example, yet it is found by name and by command like
             // the others, so an EndPulse can be written as words and built again.
             return EndPulse{values.relay};
         },
         [](const Command& command) -> std::optional<ArgumentValues> {
             const auto* c = As<EndPulse>(command);
             return c ? std::optional(ArgumentValues{.relay = c->relay}) : None();
         }},
    Verb{"cycle", kCycleArguments, true,
         "switch relay N off, wait DURATION (the profile's, else 5s), switch it on",
         "tarnwick-ctl cycle 2 10s",
         [](const ArgumentValues& values) -> std::optional<Command> {
             // The time may be left out. It is handed on as it came, with no default filled in
             // here.
             return CycleRelays{values.relays, values.cycle_time};
         },
         [](const Command& command) -> std::optional<ArgumentValues> {
             // The command's `duration` goes into `cycle_time`, not into the `duration` a pulse
             // uses: the two are different argument kinds, and only the cycle's is optional.
             const auto* c = As<CycleRelays>(command);
             return c ? std::optional(
                            ArgumentValues{.relays = c->relays, .cycle_time = c->duration})
                      : None();
         }},
    Verb{"hold", kHoldArguments, true,
         "keep relay N on or off while COMMAND runs, then put it back (needs tarnwickd)",
         "tarnwick-ctl hold 2 on -- make flash",
         [](const ArgumentValues& values) -> std::optional<Command> {
             // The COMMAND in the help text is not one of the row's arguments; the command built
             // here carries just the relays, their state and the lease.
             return HoldRelays{values.relays, values.on, values.lease};
         },
         [](const Command& command) -> std::optional<ArgumentValues> {
             const auto* c = As<HoldRelays>(command);
             return c ? std::optional(
                            ArgumentValues{.relays = c->relays, .on = c->on, .lease = c->lease})
                      : None();
         }},
    Verb{"release", kOneTarget, false, "", "",
         [](const ArgumentValues& values) -> std::optional<Command> {
             // Says nothing of who releases: the executor gets the caller beside the command and
             // decides by that whose holds may end.
             return ReleaseRelays{values.relays};
         },
         [](const Command& command) -> std::optional<ArgumentValues> {
             const auto* c = As<ReleaseRelays>(command);
             return c ? std::optional(ArgumentValues{.relays = c->relays}) : None();
         }},
    Verb{"lock", kLockArguments, true,
         "refuse every change to relay N until it is unlocked (needs tarnwickd)",
         "tarnwick-ctl lock 3 pump being serviced",
         [](const ArgumentValues& values) -> std::optional<Command> {
             // The reason is taken as given; ReasonError is the separate test of its text.
             return LockRelays{values.relays, values.reason};
         },
         [](const Command& command) -> std::optional<ArgumentValues> {
             const auto* c = As<LockRelays>(command);
             return c ? std::optional(ArgumentValues{.relays = c->relays, .reason = c->reason})
                      : None();
         }},
    Verb{"unlock", kOneTarget, true, "end relay N's lock (needs tarnwickd)",
         "tarnwick-ctl unlock 3",
         [](const ArgumentValues& values) -> std::optional<Command> {
             return UnlockRelays{values.relays};
         },
         [](const Command& command) -> std::optional<ArgumentValues> {
             // A release and an unlock both come apart into relays alone, so the alternative's
             // type is what tells their rows apart.
             const auto* c = As<UnlockRelays>(command);
             return c ? std::optional(ArgumentValues{.relays = c->relays}) : None();
         }},
    Verb{"watch",
         {},
         true,
         "print the relays, then a line per change (needs tarnwickd)",
         "tarnwick-ctl watch",
         [](const ArgumentValues&) -> std::optional<Command> { return std::nullopt; },
         [](const Command&) { return None(); }},
};

}  // namespace

// Returns the first fault found as a message, or an empty string when the reason is acceptable.
std::string ReasonError(std::string_view reason) {
    if (reason.empty()) {
        return "a lock needs a reason";
    }
    // Counts bytes, not characters: a letter that takes two bytes in UTF-8 counts twice. A reason
    // of exactly kLongestReason bytes passes.
    if (reason.size() > kLongestReason) {
        return "a reason is at most " + std::to_string(kLongestReason) + " bytes long";
    }
    if (!common::IsValidUtf8(reason)) {
        return "a reason must be UTF-8";
    }
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there, below
    // 0x20, and every accented letter would be refused. 0x7F is the delete character, which lies
    // outside the low range.
    if (std::any_of(reason.begin(), reason.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return "a reason must not hold control characters";
    }
    return {};
}

// Decides which arguments Synopsis puts in brackets. A new kind counts as required unless it is
// added here.
bool Optional(Argument argument) {
    return argument == Argument::kCycleTime || argument == Argument::kLease;
}

std::span<const Verb> Verbs() {
    return kVerbs;
}

// The name must match exactly, case included; an unknown one gives null. "watch" is found here
// although its row builds no Command.
const Verb* FindVerb(std::string_view name) {
    const auto found = std::find_if(kVerbs.begin(), kVerbs.end(),
                                    [name](const Verb& verb) { return verb.name == name; });
    return found == kVerbs.end() ? nullptr : &*found;
}

// The first row whose split gives values wins, so no two rows may claim the same command. The
// "watch" row claims none and is never the answer.
VerbAndValues VerbOf(const Command& command) {
    for (const Verb& verb : kVerbs) {
        if (const std::optional<ArgumentValues> values = verb.split(command)) {
            return {&verb, *values};
        }
    }
    // Every alternative of Command has its row; a new one without a row is a
    // fault of the table, found by the first test that writes it.
    std::abort();
}

std::string Synopsis(const Verb& verb) {
    std::string text(verb.name);
    for (const Argument argument : verb.arguments) {
        // For "cycle" this gives the verb, the target's word, then the cycle time's word in
        // brackets.
        text += Optional(argument) ? " [" + std::string(ArgumentWord(argument)) + "]"
                                   : " " + std::string(ArgumentWord(argument));
    }
    return text;
}

// Goes through the row that claims the command, so the words start from the same verb and argument
// kinds that FindVerb leads to.
std::string CommandWords(const Command& command) {
    const VerbAndValues written = VerbOf(command);
    return VerbWords(*written.verb, written.values);
}

}  // namespace relayops
