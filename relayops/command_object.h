#pragma once

#include <nlohmann/json_fwd.hpp>

#include "relayops/board_profile.h"
#include "relayops/command_grammar.h"

// A command as a JSON command object, what the service's socket and its
// HTTP API take: {"command":"pulse","relay":3,"ms":500}. Errors quote keys
// and values as JSON writes them, in double quotes.
namespace relayops {

// Reads `json`, which must be an object holding "command", the verb's keys and
// nothing else but "id", the sender's tag for its answer, which is left to
// the sender's door. A relay may be its number or its name in `profile`,
// and where relays are named a group may stand.
ParsedCommand ParseCommandObject(const nlohmann::json& json, const BoardProfile& profile);

// The object that ParseCommandObject reads back as `verb` with `values`,
// "command" first and then the verb's keys in order.
nlohmann::ordered_json VerbObject(const Verb& verb, const ArgumentValues& values);

// The object of `command`, relays by number.
nlohmann::ordered_json CommandObject(const Command& command);

}  // namespace relayops
