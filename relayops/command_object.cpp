/*
 * Reads a JSON command object into a verb and its command, and writes a command back as such an
 * object. Reading checks the shape of the object, then the verb, then the keys, then the values,
 * and stops at the first thing wrong with a sentence for the sender. The values gather in one
 * ArgumentValues, from which the verb's make function builds the command. Writing runs the other
 * way: VerbOf finds the verb and values, and VerbObject lays them out. Both directions and the
 * error texts take their keys from KeyOf, so a key changed there changes everywhere at once.
 */
#include "relayops/command_object.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <variant>

#include "relayops/json_number.h"
#include "relayops/relay_resolver.h"
#include "relayops/value_parsers.h"

namespace relayops {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Two pairs of kinds share a key: kDuration with kCycleTime, and kRelay with kTarget. A verb may
// take only one of a pair, since both would be read from the same value and the writer would
// overwrite the first with the second.
std::string_view KeyOf(Argument argument) {
    switch (argument) {
        case Argument::kRelays:
            return "relays";
        case Argument::kRelay:
            return "relay";
        case Argument::kByte:
            return "byte";
        case Argument::kOnOff:
            return "on";
        case Argument::kDuration:
        case Argument::kCycleTime:
            return "ms";
        case Argument::kTarget:
            return "relay";
        case Argument::kLease:
            return "lease_ms";
        case Argument::kReason:
            return "reason";
    }
    return {};
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// What an argument's value must be, as the client is told.
std::string Expected(Argument argument) {
    // These limits are only text. ReadArgument enforces them with its own bounds, so a range
    // changed in one place has to change in the other.
    switch (argument) {
        case Argument::kRelays:
            return "a list of relay numbers 1 to 8, such as [1,3]";
        case Argument::kRelay:
            return "a relay number, 1 to 8";
        case Argument::kByte:
            return "a whole number from 0 to 255";
        case Argument::kOnOff:
            return "true or false";
        case Argument::kDuration:
        case Argument::kCycleTime:
        case Argument::kLease:
            return "a whole number of milliseconds from 1 to " +
                   std::to_string(kLongestDuration.count());
        case Argument::kTarget:
            return "a relay number 1 to 8, a relay's or a group's name, or a list of them";
        case Argument::kReason:
            return "a text of 1 to " + std::to_string(kLongestReason) + " characters";
    }
    return {};
}

// What a value is, for "..., not 9" and "..., not a string".
std::string Described(const Json& value) {
    // A number is shown as itself, since it is often the right type but out of range: "not 9" says
    // more than "not a number".
    if (value.is_number()) {
        return value.dump();
    }
    if (value.is_array()) {
        return value.empty() ? "an empty list" : "a list holding " + value.dump();
    }
    if (value.is_null()) {
        return "null";
    }
    // The library's type name with its article: {} gives "an object", "x" gives "a string", true
    // gives "a boolean".
    const std::string type = value.type_name();
    return (type == "object" || type == "array" ? "an " : "a ") + type;
}

// An unnamed relay has an empty string in `names`, so the size of that list says nothing; one
// non-empty entry or one group is enough.
bool AnyNamed(const BoardProfile& profile) {
    return !profile.groups.empty() ||
           std::any_of(profile.names.begin(), profile.names.end(),
                       [](const std::string& name) { return !name.empty(); });
}

// A value that names no relay: a string is quoted once there are names it
// could have been meant for.
std::string DescribedRelay(const Json& value, const BoardProfile& profile) {
    // With names in the profile, "PUS" is told as "PUS", so a typing slip shows; with none it is
    // just "a string".
    return value.is_string() && AnyNamed(profile) ? value.dump() : Described(value);
}

// For "byte": 300 this gives: "byte" must be a whole number from 0 to 255, not 300.
std::string WrongValue(Argument argument, const std::string& described) {
    return Quoted(KeyOf(argument)) + " must be " + Expected(argument) + ", not " + described;
}

// Shows the whole list and then the item that failed: for [1,9] the text says "a list holding
// [1,9]" and adds that 9 is no relay.
std::string NotARelay(Argument argument, const Json& value, const Json& item,
                      const BoardProfile& profile) {
    return WrongValue(argument, Described(value)) + " (" + DescribedRelay(item, profile) +
           " is no relay" + NamedRelaysAndGroups(profile, '"') + ")";
}

// The relays of a list, each item a relay or a group; nothing, with `error`
// set, when one names none.
std::optional<std::uint8_t> ListedRelays(Argument argument, const Json& value,
                                         const BoardProfile& profile, std::string& error) {
    // The items are joined as bits, so order and repeats don't matter: [3,1,3] gives 0x04 | 0x01 |
    // 0x04 = 0x05. An empty list would give 0, which is why the callers turn it away first.
    std::uint8_t relays = 0;
    for (const Json& item : value) {
        const std::optional<std::uint8_t> named = ResolveRelays(item, profile);
        // The first item that names nothing ends the reading, and the partial mask is dropped
        // rather than returned.
        if (!named) {
            error = NotARelay(argument, value, item, profile);
            return std::nullopt;
        }
        relays = static_cast<std::uint8_t>(relays | *named);
    }
    return relays;
}

// Reads one argument's value into `values`; returns what is wrong, or empty.
std::string ReadArgument(Argument argument, const Json& value, const BoardProfile& profile,
                         ArgumentValues& values) {
    switch (argument) {
        case Argument::kRelays: {
            if (!value.is_array() || value.empty()) {
                return WrongValue(argument, Described(value));
            }
            // `error` stays empty when the list resolves, so returning it serves both outcomes;
            // `values` is written only on success.
            std::string error;
            if (const auto relays = ListedRelays(argument, value, profile, error)) {
                values.relays = *relays;
            }
            return error;
        }
        case Argument::kTarget: {
            // A target may be a list or a single value. Both end as a mask in `relays`, so the
            // verb's make function can't tell [2] from 2.
            if (value.is_array()) {
                if (value.empty()) {
                    return WrongValue(argument, Described(value));
                }
                std::string error;
                if (const auto relays = ListedRelays(argument, value, profile, error)) {
                    values.relays = *relays;
                }
                return error;
            }
            const std::optional<std::uint8_t> relays = ResolveRelays(value, profile);
            if (!relays) {
                return WrongValue(argument, DescribedRelay(value, profile)) +
                       NamedRelaysAndGroups(profile, '"');
            }
            values.relays = *relays;
            return {};
        }
        case Argument::kRelay: {
            const std::optional<int> relay = ResolveRelay(value, profile.names);
            if (!relay) {
                // A group's name is a known word in the wrong place, so it gets its own answer
                // instead of the list of names. The string check comes first because get_ref
                // throws on another type.
                if (value.is_string() &&
                    FindGroup(value.get_ref<const std::string&>(), profile) != nullptr) {
                    return WrongValue(argument, value.dump() + ", a group");
                }
                return WrongValue(argument, DescribedRelay(value, profile)) +
                       NamedRelaysAndGroups(profile, '"');
            }
            values.relay = *relay;
            return {};
        }
        case Argument::kByte: {
            // The bounds make the cast below lossless: 256 or -1 is refused here instead of
            // wrapping.
            const std::optional<std::int64_t> byte = WholeNumber(value, 0, 0xFF);
            if (!byte) {
                return WrongValue(argument, Described(value));
            }
            values.byte = static_cast<std::uint8_t>(*byte);
            return {};
        }
        case Argument::kOnOff:
            // Only JSON's true and false pass; 1 or "on" is refused, and get<bool> below would
            // throw on them.
            if (!value.is_boolean()) {
                return WrongValue(argument, Described(value));
            }
            values.on = value.get<bool>();
            return {};
        case Argument::kDuration:
        case Argument::kCycleTime:
        case Argument::kLease: {
            // Zero is refused for the three kinds alike. The conditional below picks the field to
            // assign; for the two optional ones emplace() first makes a value and hands back a
            // reference to it, so a key that was given is told apart from one left out.
            const std::optional<std::int64_t> ms = WholeNumber(value, 1, kLongestDuration.count());
            if (!ms) {
                return WrongValue(argument, Described(value));
            }
            (argument == Argument::kDuration    ? values.duration
             : argument == Argument::kCycleTime ? values.cycle_time.emplace()
                                                : values.lease.emplace()) =
                std::chrono::milliseconds(*ms);
            return {};
        }
        case Argument::kReason:
            // The type check must stay on the left: get_ref throws if the value is no string.
            if (!value.is_string() || !ReasonError(value.get_ref<const std::string&>()).empty()) {
                return WrongValue(argument, Described(value));
            }
            values.reason = value.get<std::string>();
            return {};
    }
    return {};
}

// Optional arguments count too, so a key that may be left out is still a known one.
bool Takes(const Verb& verb, std::string_view key) {
    return std::any_of(verb.arguments.begin(), verb.arguments.end(),
                       [key](Argument argument) { return KeyOf(argument) == key; });
}

// "unknown key ... which takes "relay" and "ms"".
std::string KeysOf(const Verb& verb) {
    std::string keys;
    for (const Argument argument : verb.arguments) {
        keys += (keys.empty() ? "" : " and ") + Quoted(KeyOf(argument));
    }
    // A verb without arguments ends the sentence as "which takes none".
    return keys.empty() ? "none" : keys;
}

std::string VerbNames() {
    std::string names;
    const std::span<const Verb> verbs = Verbs();
    // Joins the names as "a, b or c": nothing before the first, " or " before the last, a comma
    // before the others.
    for (std::size_t index = 0; index < verbs.size(); ++index) {
        names += (index == 0                  ? ""
                  : index + 1 == verbs.size() ? " or "
                                              : ", ") +
                 std::string(verbs[index].name);
    }
    return names;
}

// The null verb is what marks an error for the reader of a ParsedCommand; a missing command alone
// does not, since watch has none either.
ParsedCommand Refused(std::string error) {
    return {nullptr, std::nullopt, std::move(error)};
}

}  // namespace

ParsedCommand ParseCommandObject(const Json& json, const BoardProfile& profile) {
    if (!json.is_object()) {
        return Refused("a request is a JSON object, such as {\"command\":\"status\"}");
    }
    const auto command = json.find("command");
    if (command == json.end()) {
        return Refused("the request has no \"command\", such as {\"command\":\"status\"}");
    }
    if (!command->is_string()) {
        return Refused("\"command\" must be a string, not " + Described(*command));
    }
    const std::string& name = command->get_ref<const std::string&>();
    const Verb* verb = FindVerb(name);
    if (verb == nullptr) {
        return Refused("unknown command " + Quoted(name) + " (" + VerbNames() + ")");
    }
    // Unknown keys are looked for before missing ones, so a misspelt key is reported as itself:
    // with "msec": 500 a pulse is told that "msec" is unknown, not that it needs "ms". "id" passes
    // here unread.
    for (const auto& [key, value] : json.items()) {
        if (key != "command" && key != "id" && !Takes(*verb, key)) {
            return Refused("unknown key " + Quoted(key) + " for " + Quoted(name) +
                           ", which takes " + KeysOf(*verb));
        }
    }
    // Runs over the whole verb before a value is read, so a missing key is reported ahead of a
    // wrong value in another one.
    for (const Argument argument : verb->arguments) {
        if (!json.contains(KeyOf(argument)) && !Optional(argument)) {
            return Refused(Quoted(name) + " needs " + Quoted(KeyOf(argument)) + ", " +
                           Expected(argument));
        }
    }
    ArgumentValues values;
    for (const Argument argument : verb->arguments) {
        const auto value = json.find(KeyOf(argument));
        if (value == json.end()) {
            // Only an argument that may be left out gets here without its key, as the loop above
            // refused the rest. Its field stays empty, which is how make learns that it was not
            // given.
            continue;
        }
        if (std::string error = ReadArgument(argument, *value, profile, values); !error.empty()) {
            return Refused(std::move(error));
        }
    }
    // For watch, make returns nullopt, and the result is still good: the verb is set and the error
    // is empty.
    return {verb, verb->make(values), {}};
}

OrderedJson VerbObject(const Verb& verb, const ArgumentValues& values) {
    // An ordered object keeps its keys as they are inserted, which puts "command" first and the
    // arguments in the verb's order.
    OrderedJson object;
    object["command"] = verb.name;
    for (const Argument argument : verb.arguments) {
        // For a kind other than these two `left_out` refers to the lease but means nothing; the
        // Optional test below keeps a required argument from being skipped because of it.
        const auto& left_out = argument == Argument::kCycleTime ? values.cycle_time : values.lease;
        if (Optional(argument) && !left_out) {
            continue;
        }
        // Indexing inserts the key at once with a null value, so the skip above has to come before
        // it or a left-out argument would be written as null.
        OrderedJson& value = object[std::string(KeyOf(argument))];
        switch (argument) {
            case Argument::kRelays:
                // Made an array before the loop, so that a mask of 0 is written as [] and not as
                // null. Bits become ascending numbers: 0x05 gives [1,3].
                value = OrderedJson::array();
                for (int relay = 1; relay <= kRelayCount; ++relay) {
                    if ((values.relays & RelayMask(relay)) != 0) {
                        value.push_back(relay);
                    }
                }
                break;
            case Argument::kRelay:
                value = values.relay;
                break;
            case Argument::kByte:
                value = values.byte;
                break;
            case Argument::kOnOff:
                value = values.on;
                break;
            case Argument::kDuration:
                value = values.duration.count();
                break;
            case Argument::kTarget:
                // A target is written as a list even for one relay, so 0x02 gives "relay": [2],
                // which ReadArgument takes as well as a plain 2.
                value = OrderedJson::array();
                for (int relay = 1; relay <= kRelayCount; ++relay) {
                    if ((values.relays & RelayMask(relay)) != 0) {
                        value.push_back(relay);
                    }
                }
                break;
            case Argument::kCycleTime:
            case Argument::kLease:
                // Safe to dereference: an empty optional was skipped before the switch.
                value = left_out->count();
                break;
            case Argument::kReason:
                value = values.reason;
                break;
        }
    }
    return object;
}

OrderedJson CommandObject(const Command& command) {
    const VerbAndValues written = VerbOf(command);
    return VerbObject(*written.verb, written.values);
}

}  // namespace relayops
