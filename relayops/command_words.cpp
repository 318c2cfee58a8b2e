/*
 * Turns command words into a command and back again. ParseCommandWords looks up the verb, checks
 * the word count against the verb's argument list, lets ReadArgument read the words one by one
 * into a single ArgumentValues, and hands that to the verb's make function. VerbWords walks the
 * same argument list the other way and writes the values as text. An argument kind therefore needs
 * matching cases in ReadArgument, ArgumentWord and VerbWords. Errors travel as strings, where
 * empty means that nothing is wrong, and the first one ends the parse.
 */
#include "relayops/command_words.h"

#include <algorithm>
#include <optional>

#include "relayops/relay_resolver.h"
#include "relayops/value_parsers.h"

namespace relayops {
namespace {

std::string Quoted(std::string_view word) {
    return "'" + std::string(word) + "'";
}

// The names and groups come with their own leading "; ", or as nothing at all, so they are
// appended without a separator: "relays are numbered 1 to 8, not 'x'; the profile names 'PSU'
// (1)".
std::string NotARelay(std::string_view word, const BoardProfile& profile) {
    return "relays are numbered 1 to 8, not " + Quoted(word) + NamedRelaysAndGroups(profile, '\'');
}

std::string DurationError(const Verb& verb, std::string_view word) {
    return Quoted(verb.name) + " takes a duration from 1ms to 1h such as 500ms, 3s or 1.5s, not " +
           Quoted(word);
}

// "1,2" or "dut": the relays of a target word.
std::optional<std::uint8_t> TargetRelays(std::string_view word, const BoardProfile& profile) {
    std::uint8_t relays = 0;
    while (true) {
        const std::size_t comma = word.find(',');
        // Without a comma the position is npos, and substr then takes all that is left, which
        // makes the last item no special case.
        const std::optional<std::uint8_t> named = ResolveRelays(word.substr(0, comma), profile);
        if (!named) {
            // One unknown item refuses the whole target, so the relays gathered before it are
            // dropped.
            return std::nullopt;
        }
        // Items are merged as a union: "1,2" gives the mask of relays 1 and 2, and a relay that is
        // named twice, or that is also in a named group, counts once.
        relays = static_cast<std::uint8_t>(relays | *named);
        if (comma == std::string_view::npos) {
            return relays;
        }
        word.remove_prefix(comma + 1);
    }
}

// Reads the word of one argument into `values`; returns what is wrong, or empty.
std::string ReadArgument(const Verb& verb, Argument argument, std::string_view word,
                         const BoardProfile& profile, ArgumentValues& values) {
    switch (argument) {
        case Argument::kRelays: {
            const std::optional<std::uint8_t> relays = ResolveRelays(word, profile);
            if (!relays) {
                return NotARelay(word, profile);
            }
            // A relay list arrives as one word per relay, each in its own call, so a word adds to
            // the mask of the words before it. Plain assignment would keep only the last word.
            values.relays = static_cast<std::uint8_t>(values.relays | *relays);
            return {};
        }
        case Argument::kRelay: {
            const std::optional<int> relay = ResolveRelay(word, profile.names);
            if (!relay) {
                // The group is looked up only to choose the message: the word is known, but it may
                // stand for several relays where the verb takes one.
                if (FindGroup(word, profile) != nullptr) {
                    return Quoted(word) + " is a group; " + Quoted(verb.name) + " takes one relay";
                }
                return NotARelay(word, profile);
            }
            values.relay = *relay;
            return {};
        }
        case Argument::kTarget: {
            const std::optional<std::uint8_t> relays = TargetRelays(word, profile);
            if (!relays) {
                return NotARelay(word, profile);
            }
            // Unlike kRelays, a target is one word that holds the complete list, so the mask is
            // assigned and not merged.
            values.relays = *relays;
            return {};
        }
        case Argument::kByte: {
            const std::optional<std::uint8_t> byte = ParseByte(word);
            if (!byte) {
                return Quoted(verb.name) + " takes a byte 0..255 ($A5, 0xA5 or 165), not " +
                       Quoted(word);
            }
            values.byte = *byte;
            return {};
        }
        case Argument::kOnOff:
            if (word != "on" && word != "off") {
                return Quoted(verb.name) + " takes on or off, not " + Quoted(word);
            }
            // Only "on" and "off" get this far, so anything that is not "on" here is "off".
            values.on = word == "on";
            return {};
        case Argument::kDuration:
        case Argument::kCycleTime:
        case Argument::kLease: {
            // Three kinds of argument share this parsing and differ only in the field they fill.
            // The cycle time and the lease are optional fields, and emplace makes them present, so
            // one that was not given stays empty and can be told from one that was.
            const std::optional<std::chrono::milliseconds> duration = ParseDuration(word);
            if (!duration) {
                return DurationError(verb, word);
            }
            (argument == Argument::kDuration    ? values.duration
             : argument == Argument::kCycleTime ? values.cycle_time.emplace()
                                                : values.lease.emplace()) = *duration;
            return {};
        }
        case Argument::kReason:
            // Called once per word, this joins the reason with single spaces: "pump" and then
            // "failed" gives "pump failed". The text is not checked here, since it is complete
            // only after the last word.
            values.reason += (values.reason.empty() ? "" : " ") + std::string(word);
            return {};
    }
    return {};
}

// A refused command has a null verb and no command, only the error.
ParsedCommand Refused(std::string error) {
    return {nullptr, std::nullopt, std::move(error)};
}

}  // namespace

std::string_view ArgumentWord(Argument argument) {
    switch (argument) {
        case Argument::kRelays:
            return "N...";
        case Argument::kRelay:
            return "N";
        case Argument::kByte:
            return "BYTE";
        case Argument::kOnOff:
            return "on|off";
        case Argument::kDuration:
        case Argument::kCycleTime:
        case Argument::kLease:
            // The three durations share one word because ReadArgument accepts the same form for
            // each of them.
            return "DURATION";
        case Argument::kTarget:
            return "N";
        case Argument::kReason:
            return "REASON...";
    }
    return {};
}

ParsedCommand ParseCommandWords(std::span<const std::string_view> words,
                                const BoardProfile& profile) {
    if (words.empty()) {
        return Refused("no command given");
    }
    const Verb* verb = FindVerb(words.front());
    // A verb that exists but is not for ctl gets the same answer as a word that is no verb.
    if (verb == nullptr || !verb->ctl_words) {
        return Refused("unknown command " + Quoted(words.front()));
    }
    // Only the last argument may be a list or a text, so the words are the
    // arguments' one by one and the list takes whatever is left; the
    // arguments that may be left out are the last ones.
    const std::span<const std::string_view> given = words.subspan(1);
    const std::span<const Argument> arguments = verb->arguments;
    // The test for an empty list must come first, as back() on a verb without arguments would be
    // undefined.
    const bool ends_in_list = !arguments.empty() && (arguments.back() == Argument::kRelays ||
                                                     arguments.back() == Argument::kReason);
    // A count is enough because the arguments that may be left out come last: with three arguments
    // of which one is optional, two words are needed and they belong to the first two.
    const auto needed = static_cast<std::size_t>(std::count_if(
        arguments.begin(), arguments.end(), [](Argument argument) { return !Optional(argument); }));
    if (given.size() < needed) {
        return Refused(Quoted(verb->name) + " needs more words: " + Synopsis(*verb));
    }
    if (!ends_in_list && given.size() > arguments.size()) {
        // The word at index arguments.size() is the first one too many. It exists because the
        // condition has just found more words than arguments.
        return Refused("unexpected " + Quoted(given[arguments.size()]) + " after " +
                       Quoted(verb->name) + ": " + Synopsis(*verb));
    }
    // Arguments that were left out keep the defaults of ArgumentValues, which is what make then
    // sees.
    ArgumentValues values;
    for (std::size_t index = 0; index < given.size(); ++index) {
        // Words beyond the last argument stay with it: for two arguments ending in a list, words
        // 0, 1, 2 and 3 go to arguments 0, 1, 1 and 1. The subtraction cannot wrap for a verb
        // without arguments, since any word given to such a verb was refused above and the loop
        // does not run.
        const Argument argument = arguments[std::min(index, arguments.size() - 1)];
        if (std::string error = ReadArgument(*verb, argument, given[index], profile, values);
            !error.empty()) {
            return Refused(std::move(error));
        }
    }
    // The reason is checked once all its words are joined, so the check sees the full text. It
    // also runs when no reason word was given, with an empty text.
    if (std::find(arguments.begin(), arguments.end(), Argument::kReason) != arguments.end()) {
        if (std::string error = ReasonError(values.reason); !error.empty()) {
            return Refused(Quoted(verb->name) + ": " + error);
        }
    }
    return {verb, verb->make(values), {}};
}

std::string VerbWords(const Verb& verb, const ArgumentValues& values) {
    std::string text(verb.name);
    for (const Argument argument : verb.arguments) {
        switch (argument) {
            case Argument::kRelays:
                // The mask does not keep the order in which relays were typed, so "3 1" is written
                // back as "1 3".
                for (int relay = 1; relay <= kRelayCount; ++relay) {
                    if ((values.relays & RelayMask(relay)) != 0) {
                        text += " " + std::to_string(relay);
                    }
                }
                break;
            case Argument::kRelay:
                text += " " + std::to_string(values.relay);
                break;
            case Argument::kByte:
                // The byte is written in decimal whatever form it was typed in, so $A5 becomes
                // 165.
                text += " " + std::to_string(values.byte);
                break;
            case Argument::kOnOff:
                text += values.on ? " on" : " off";
                break;
            case Argument::kDuration:
                text += " " + std::to_string(values.duration.count()) + "ms";
                break;
            case Argument::kTarget: {
                std::string list = RelayList(values.relays);
                // RelayList writes "1, 2", but a target has to be a single word, so the spaces go
                // and "1,2" remains for TargetRelays to split.
                std::erase(list, ' ');
                text += " " + list;
                break;
            }
            case Argument::kCycleTime:
            case Argument::kLease: {
                const auto& duration =
                    argument == Argument::kCycleTime ? values.cycle_time : values.lease;
                // A cycle time or lease that is not set adds no word, just as it was left out when
                // typed.
                if (duration) {
                    text += " " + std::to_string(duration->count()) + "ms";
                }
                break;
            }
            case Argument::kReason:
                text += " " + values.reason;
                break;
        }
    }
    return text;
}

}  // namespace relayops
