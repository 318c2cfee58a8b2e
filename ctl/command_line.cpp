#include "ctl/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <variant>
#include <vector>

#include "protocol/service_protocol.h"
#include "relayops/command_grammar.h"
#include "relayops/command_words.h"
#include "relayops/relay_resolver.h"
#include "relayops/value_parsers.h"

namespace ctl {
namespace {

Invocation UsageError(std::string error) {
    Invocation invocation;
    invocation.action = Invocation::Action::kUsageError;
    invocation.error = std::move(error);
    return invocation;
}

Invocation Only(Invocation::Action action) {
    Invocation invocation;
    invocation.action = action;
    return invocation;
}

std::string Quoted(std::string_view word) {
    return "'" + std::string(word) + "'";
}

// Whether `word` is an option for us: a lone "-" and negative numbers are
// words, although getopt would read `-5` as option 5.
bool IsOption(std::string_view word) {
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

constexpr std::array<option, 11> kLongOptions = {{
    {"port", required_argument, nullptr, 'p'},
    {"url", required_argument, nullptr, 'u'},
    {"token-file", required_argument, nullptr, 't'},
    {"cacert", required_argument, nullptr, 'c'},
    {"limit", required_argument, nullptr, 'l'},
    {"json", no_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"wait", required_argument, nullptr, 'w'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
}};

// "+": getopt is only ever handed option words and must not reorder them;
// ":": a missing value is told apart from an unknown option.
constexpr const char* kShortOptions = "+:p:jqw:hV";

// Whether `typed` ("--json", without any "=VALUE") is a long option's whole
// name. getopt_long also takes unique abbreviations, which a later option
// would make ambiguous and so break a script that used one.
bool IsLongOptionName(std::string_view typed) {
    return std::any_of(kLongOptions.begin(), kLongOptions.end() - 1, [typed](const option& entry) {
        return typed == "--" + std::string(entry.name);
    });
}

std::string ShortName(int option) {
    return {'-', static_cast<char>(option)};
}

// Applies an option that takes a value; returns an error, or empty.
std::string ApplyValue(int code, std::string_view value, Options& options) {
    if (code == 'p') {
        const std::optional<std::int32_t> port = relayops::ParsePortAddress(value);
        if (!port) {
            return "'--port' takes $378, $278 or $3BC (also as 0x378 or 888), not " + Quoted(value);
        }
        options.port_address = *port;
        options.port_given = true;
        return {};
    }
    if (code == 'u' || code == 't' || code == 'c') {
        if (value.empty()) {
            return "'--" +
                   std::string(code == 'u'   ? "url"
                               : code == 't' ? "token-file"
                                             : "cacert") +
                   "' needs a value";
        }
        (code == 'u' ? options.url : code == 't' ? options.token_file : options.ca_file) = value;
        return {};
    }
    if (code == 'l') {
        std::size_t limit = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), limit);
        if (error != std::errc() || end != value.data() + value.size() || limit < 1 ||
            limit > protocol::kMostHistoryEntries) {
            return "'--limit' takes a number of entries from 1 to " +
                   std::to_string(protocol::kMostHistoryEntries) + ", not " + Quoted(value);
        }
        options.limit = limit;
        return {};
    }
    const std::optional<std::chrono::milliseconds> wait = relayops::ParseSeconds(value);
    if (!wait) {
        return "'--wait' takes seconds from 0 to 3600 such as 5 or 0.5, not " + Quoted(value);
    }
    options.wait = *wait;
    return {};
}

// What reading one option word did: how many words it used (two when its
// value is the next word), or the invocation that ends the parse at once.
struct OptionWord {
    std::size_t words_used = 1;
    std::optional<Invocation> ends_parse;  // help, version or a usage error
};

// Reads `word` (short options such as -jq, or one long option) with
// getopt_long into `options`; `next`, the word after it, is there to be the
// value of an option that takes one.
OptionWord ReadOptionWord(std::string_view word, std::optional<std::string_view> next,
                          Options& options) {
    const bool is_long = word.starts_with("--");
    const std::string_view typed = word.substr(0, word.find('='));
    if (is_long && !IsLongOptionName(typed)) {
        return {0, UsageError("unknown option " + Quoted(word))};
    }
    std::string program(kProgramName);
    std::string own(word);
    std::string value(next.value_or(""));
    std::array<char*, 4> argv = {program.data(), own.data(), next ? value.data() : nullptr,
                                 nullptr};
    const int argc = next ? 3 : 2;

    // getopt keeps its place in globals; 0 starts it afresh, so that nothing
    // of a scan that ended inside a word (-xj) is read on.
    optind = 0;
    opterr = 0;
    do {
        const int code =
            getopt_long(argc, argv.data(), kShortOptions, kLongOptions.data(), nullptr);
        switch (code) {
            case 'h':
                return {0, Only(Invocation::Action::kHelp)};
            case 'V':
                return {0, Only(Invocation::Action::kVersion)};
            case 'j':
                options.json = true;
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'c':
            case 'l':
            case 'p':
            case 't':
            case 'u':
            case 'w':
                if (std::string error = ApplyValue(code, optarg, options); !error.empty()) {
                    return {0, UsageError(std::move(error))};
                }
                break;
            case ':':
                return {0, UsageError("option " + Quoted(is_long ? typed : ShortName(optopt)) +
                                      " needs a value")};
            default:
                if (is_long) {
                    return {0, UsageError("option " + Quoted(typed) + " takes no value")};
                }
                return {0, UsageError("unknown option " + Quoted(ShortName(optopt)))};
        }
    } while (optind == 1);
    return {static_cast<std::size_t>(optind - 1), std::nullopt};
}

// The grammar's errors show the hold with its lease, which ctl leaves out:
// it holds for as long as the program runs.
std::string WithHoldSynopsis(std::string error) {
    const std::string grammar = relayops::Synopsis(*relayops::FindVerb("hold"));
    if (const std::size_t at = error.find(grammar); at != std::string::npos) {
        error.replace(at, grammar.size(), kHoldSynopsis);
    }
    return error;
}

// Checks the hold's words and the program after them.
std::optional<Invocation> HoldError(const relayops::HoldRelays& hold,
                                    const std::vector<std::string>& program) {
    if (hold.lease) {
        return UsageError(std::string("'hold' takes no time: it holds while COMMAND runs: ") +
                          kHoldSynopsis);
    }
    if (program.empty()) {
        return UsageError(std::string("'hold' needs a command to run after '--': ") +
                          kHoldSynopsis);
    }
    return std::nullopt;
}

// `history` and its one optional relay.
Invocation HistoryInvocation(std::span<const std::string_view> words,
                             const relayops::BoardProfile& profile, Invocation invocation) {
    if (words.size() > 1) {
        return UsageError(std::string("'history' takes one relay at most: ") + kHistorySynopsis);
    }
    invocation.action = Invocation::Action::kHistory;
    if (!words.empty()) {
        invocation.history_relay = relayops::ResolveRelay(words.front(), profile.names);
        if (!invocation.history_relay) {
            return UsageError("relays are numbered 1 to 8, not " + Quoted(words.front()) +
                              relayops::NamedRelays(profile.names, '\''));
        }
    }
    return invocation;
}

// The command in the positional words, `invocation` holding the options.
Invocation CommandInvocation(std::span<const std::string_view> positional, bool program_given,
                             const relayops::BoardProfile& profile, Invocation invocation) {
    if (!positional.empty() && positional.front() == "hold" && !program_given) {
        // Before the words: without `--` the program's name would be read
        // as the hold's time.
        return UsageError(std::string("'hold' needs '--' and the command to run: ") +
                          kHoldSynopsis);
    }
    if (!positional.empty() && positional.front() == "history") {
        return HistoryInvocation(positional.subspan(1), profile, std::move(invocation));
    }
    if (invocation.options.limit) {
        return UsageError(std::string("'--limit' is history's only: ") + kHistorySynopsis);
    }
    const relayops::ParsedCommand parsed = relayops::ParseCommandWords(positional, profile);
    if (!parsed.error.empty()) {
        return UsageError(WithHoldSynopsis(parsed.error));
    }
    if (!parsed.command) {
        invocation.action = Invocation::Action::kWatch;
        return invocation;
    }
    invocation.command = *parsed.command;
    if (const auto* hold = std::get_if<relayops::HoldRelays>(&invocation.command)) {
        if (std::optional<Invocation> error = HoldError(*hold, invocation.program)) {
            return std::move(*error);
        }
    }
    return invocation;
}

}  // namespace

Invocation ParseCommandLine(std::span<const std::string_view> words,
                            const relayops::BoardProfile& profile) {
    Invocation invocation;
    std::vector<std::string_view> positional;
    bool options_ended = false;
    bool program_given = false;
    for (std::size_t index = 0; index < words.size();) {
        const std::string_view word = words[index];
        if (word == "--" && !positional.empty() && positional.front() == "hold") {
            // The rest is the program's, options and `--` included.
            program_given = true;
            invocation.program.assign(words.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                      words.end());
            break;
        }
        if (options_ended || !IsOption(word)) {
            positional.push_back(word);
            ++index;
        } else if (word == "--") {
            options_ended = true;
            ++index;
        } else {
            const std::optional<std::string_view> next =
                index + 1 < words.size() ? std::optional(words[index + 1]) : std::nullopt;
            OptionWord read = ReadOptionWord(word, next, invocation.options);
            if (read.ends_parse) {
                return std::move(*read.ends_parse);
            }
            index += read.words_used;
        }
    }

    Invocation parsed =
        CommandInvocation(positional, program_given, profile, Invocation(invocation));
    if (parsed.action == Invocation::Action::kUsageError) {
        parsed.options = invocation.options;
        parsed.in_command_words = true;
    }
    return parsed;
}

}  // namespace ctl
