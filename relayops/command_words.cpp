#include "relayops/command_words.h"

#include <optional>

#include "relayops/relay_resolver.h"
#include "relayops/value_parsers.h"

namespace relayops {
namespace {

std::string Quoted(std::string_view word) {
    return "'" + std::string(word) + "'";
}

std::string NotARelay(std::string_view word, const RelayNames& names) {
    return "relays are numbered 1 to 8, not " + Quoted(word) + NamedRelays(names, '\'');
}

// Reads the word of one argument into `values`; returns what is wrong, or empty.
std::string ReadArgument(const Verb& verb, Argument argument, std::string_view word,
                         const RelayNames& names, ArgumentValues& values) {
    switch (argument) {
        case Argument::kRelays:
        case Argument::kRelay: {
            const std::optional<int> relay = ResolveRelay(word, names);
            if (!relay) {
                return NotARelay(word, names);
            }
            if (argument == Argument::kRelay) {
                values.relay = *relay;
            } else {
                values.relays = static_cast<std::uint8_t>(values.relays | RelayMask(*relay));
            }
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
            values.on = word == "on";
            return {};
        case Argument::kDuration: {
            const std::optional<std::chrono::milliseconds> duration = ParseDuration(word);
            if (!duration) {
                return Quoted(verb.name) +
                       " takes a duration from 1ms to 1h such as 500ms, 3s or 1.5s, not " +
                       Quoted(word);
            }
            values.duration = *duration;
            return {};
        }
    }
    return {};
}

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
            return "DURATION";
    }
    return {};
}

ParsedCommand ParseCommandWords(std::span<const std::string_view> words, const RelayNames& names) {
    if (words.empty()) {
        return Refused("no command given");
    }
    const Verb* verb = FindVerb(words.front());
    if (verb == nullptr || !verb->ctl_words) {
        return Refused("unknown command " + Quoted(words.front()));
    }
    // Only the last argument may be a list, so the words are the arguments'
    // one by one and the list takes whatever is left.
    const std::span<const std::string_view> given = words.subspan(1);
    const bool ends_in_list =
        !verb->arguments.empty() && verb->arguments.back() == Argument::kRelays;
    if (given.size() < verb->arguments.size()) {
        return Refused(Quoted(verb->name) + " needs more words: " + Synopsis(*verb));
    }
    if (!ends_in_list && given.size() > verb->arguments.size()) {
        return Refused("unexpected " + Quoted(given[verb->arguments.size()]) + " after " +
                       Quoted(verb->name) + ": " + Synopsis(*verb));
    }
    ArgumentValues values;
    for (std::size_t index = 0; index < given.size(); ++index) {
        const Argument argument = verb->arguments[std::min(index, verb->arguments.size() - 1)];
        if (std::string error = ReadArgument(*verb, argument, given[index], names, values);
            !error.empty()) {
            return Refused(std::move(error));
        }
    }
    return {verb, verb->make(values), {}};
}

std::string VerbWords(const Verb& verb, const ArgumentValues& values) {
    std::string text(verb.name);
    for (const Argument argument : verb.arguments) {
        switch (argument) {
            case Argument::kRelays:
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
                text += " " + std::to_string(values.byte);
                break;
            case Argument::kOnOff:
                text += values.on ? " on" : " off";
                break;
            case Argument::kDuration:
                text += " " + std::to_string(values.duration.count()) + "ms";
                break;
        }
    }
    return text;
}

}  // namespace relayops
