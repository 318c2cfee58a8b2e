#pragma once

#include <span>
#include <string>
#include <string_view>

#include "relayops/board_profile.h"
#include "relayops/command_grammar.h"

// A command as tarnwick-ctl's words: the verb, then a word per argument (a
// relay list takes one word per relay). Errors quote the bad word in single
// quotes, as a shell user typed it.
namespace relayops {

// How --help shows an argument: "N...", "N", "BYTE", "on|off", "DURATION",
// "REASON...".
std::string_view ArgumentWord(Argument argument);

// Reads `words`, the verb first; a relay may be its number or its name in
// `profile`, and where relays are named a group may stand. Only the verbs
// ctl takes (Verb::ctl_words) are known.
ParsedCommand ParseCommandWords(std::span<const std::string_view> words,
                                const BoardProfile& profile);

// The words that ParseCommandWords reads back as `verb` with `values`; a
// duration as whole milliseconds ("500ms").
std::string VerbWords(const Verb& verb, const ArgumentValues& values);

}  // namespace relayops
