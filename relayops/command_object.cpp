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
            return "ms";
    }
    return {};
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// What an argument's value must be, as the client is told.
std::string Expected(Argument argument) {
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
            return "a whole number of milliseconds from 1 to " +
                   std::to_string(kLongestDuration.count());
    }
    return {};
}

// What a value is, for "..., not 9" and "..., not a string".
std::string Described(const Json& value) {
    if (value.is_number()) {
        return value.dump();
    }
    if (value.is_array()) {
        return value.empty() ? "an empty list" : "a list holding " + value.dump();
    }
    if (value.is_null()) {
        return "null";
    }
    const std::string type = value.type_name();
    return (type == "object" || type == "array" ? "an " : "a ") + type;
}

bool AnyNamed(const RelayNames& names) {
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return !name.empty(); });
}

// A value that names no relay: a string is quoted once there are names it
// could have been meant for.
std::string DescribedRelay(const Json& value, const RelayNames& names) {
    return value.is_string() && AnyNamed(names) ? value.dump() : Described(value);
}

std::string WrongValue(Argument argument, const std::string& described) {
    return Quoted(KeyOf(argument)) + " must be " + Expected(argument) + ", not " + described;
}

// Reads one argument's value into `values`; returns what is wrong, or empty.
std::string ReadArgument(Argument argument, const Json& value, const RelayNames& names,
                         ArgumentValues& values) {
    switch (argument) {
        case Argument::kRelays:
            if (!value.is_array() || value.empty()) {
                return WrongValue(argument, Described(value));
            }
            for (const Json& item : value) {
                const std::optional<int> relay = ResolveRelay(item, names);
                if (!relay) {
                    return WrongValue(argument, Described(value)) + " (" +
                           DescribedRelay(item, names) + " is no relay" + NamedRelays(names, '"') +
                           ")";
                }
                values.relays = static_cast<std::uint8_t>(values.relays | RelayMask(*relay));
            }
            return {};
        case Argument::kRelay: {
            const std::optional<int> relay = ResolveRelay(value, names);
            if (!relay) {
                return WrongValue(argument, DescribedRelay(value, names)) + NamedRelays(names, '"');
            }
            values.relay = *relay;
            return {};
        }
        case Argument::kByte: {
            const std::optional<std::int64_t> byte = WholeNumber(value, 0, 0xFF);
            if (!byte) {
                return WrongValue(argument, Described(value));
            }
            values.byte = static_cast<std::uint8_t>(*byte);
            return {};
        }
        case Argument::kOnOff:
            if (!value.is_boolean()) {
                return WrongValue(argument, Described(value));
            }
            values.on = value.get<bool>();
            return {};
        case Argument::kDuration: {
            const std::optional<std::int64_t> ms = WholeNumber(value, 1, kLongestDuration.count());
            if (!ms) {
                return WrongValue(argument, Described(value));
            }
            values.duration = std::chrono::milliseconds(*ms);
            return {};
        }
    }
    return {};
}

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
    return keys.empty() ? "none" : keys;
}

std::string VerbNames() {
    std::string names;
    const std::span<const Verb> verbs = Verbs();
    for (std::size_t index = 0; index < verbs.size(); ++index) {
        names += (index == 0                  ? ""
                  : index + 1 == verbs.size() ? " or "
                                              : ", ") +
                 std::string(verbs[index].name);
    }
    return names;
}

ParsedCommand Refused(std::string error) {
    return {nullptr, std::nullopt, std::move(error)};
}

}  // namespace

ParsedCommand ParseCommandObject(const Json& json, const RelayNames& names) {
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
    for (const auto& [key, value] : json.items()) {
        if (key != "command" && key != "id" && !Takes(*verb, key)) {
            return Refused("unknown key " + Quoted(key) + " for " + Quoted(name) +
                           ", which takes " + KeysOf(*verb));
        }
    }
    for (const Argument argument : verb->arguments) {
        if (!json.contains(KeyOf(argument))) {
            return Refused(Quoted(name) + " needs " + Quoted(KeyOf(argument)) + ", " +
                           Expected(argument));
        }
    }
    ArgumentValues values;
    for (const Argument argument : verb->arguments) {
        if (std::string error = ReadArgument(argument, json.at(KeyOf(argument)), names, values);
            !error.empty()) {
            return Refused(std::move(error));
        }
    }
    return {verb, verb->make(values), {}};
}

OrderedJson VerbObject(const Verb& verb, const ArgumentValues& values) {
    OrderedJson object;
    object["command"] = verb.name;
    for (const Argument argument : verb.arguments) {
        OrderedJson& value = object[std::string(KeyOf(argument))];
        switch (argument) {
            case Argument::kRelays:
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
        }
    }
    return object;
}

OrderedJson CommandObject(const Command& command) {
    const VerbAndValues written = VerbOf(command);
    return VerbObject(*written.verb, written.values);
}

}  // namespace relayops
