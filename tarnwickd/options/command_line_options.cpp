#include "tarnwickd/options/command_line_options.h"

#include <getopt.h>

#include <string_view>

#include "tarnwickd/options/option_table.h"
#include "tarnwickd/options/value_checks.h"

namespace tarnwickd {

namespace {

// getopt_long's answer for every long option; which one is in its index.
constexpr int kLongOption = 0x100;

// The table as getopt_long takes it, each long option beside its row.
struct GetoptTable {
    std::vector<std::string> names;  // what `options` point into
    std::vector<FoundOption> rows;   // one per long option
    std::vector<option> options;     // ends with a zero entry
    // "+": no reordering, so that the first word that is no option ends
    // the reading; ":": a missing value is told apart from an unknown option.
    std::string short_options = "+:";
};

GetoptTable MakeGetoptTable() {
    GetoptTable table;
    for (const OptionGroup& group : OptionTable()) {
        for (const OptionRow& row : group.rows) {
            for (std::string& key : KeysOf(row)) {
                table.rows.push_back(*FindOption(key));
                table.names.push_back(std::move(key));
            }
            if (row.short_name != 0) {
                table.short_options += row.short_name;
            }
        }
    }
    for (const std::string& name : table.names) {
        const bool flag = table.rows[table.options.size()].row->value_name.empty();
        table.options.push_back(
            {name.c_str(), flag ? no_argument : required_argument, nullptr, kLongOption});
    }
    table.options.push_back({nullptr, 0, nullptr, 0});
    return table;
}

const OptionRow* RowOfShortName(char name) {
    for (const OptionGroup& group : OptionTable()) {
        for (const OptionRow& row : group.rows) {
            if (row.short_name == name) {
                return &row;
            }
        }
    }
    return nullptr;
}

// "broker" of "--broker=URL".
std::string_view TypedName(std::string_view word) {
    return word.substr(2, word.find('=') - 2);
}

// Why a long option word is refused. Only whole names are taken: getopt
// also takes unique abbreviations (--brok), which a later option would make
// ambiguous and so break a script that used one; and --password is one of
// --password-file.
std::string Refusal(std::string_view word) {
    const std::string_view name = TypedName(word);
    if (name == "password") {
        return std::string("option '--password' is not accepted: ") + kPasswordRefusal;
    }
    if (FindOption(name) && word.find('=') != std::string_view::npos) {
        return "option '--" + std::string(name) + "' takes no value";
    }
    return "unknown option '--" + std::string(name) + "'";
}

}  // namespace

std::optional<std::string> ReadCommandLine(std::span<const std::string> args,
                                           GatheredOptions& gathered,
                                           std::vector<OptionValue>& settings) {
    const GetoptTable table = MakeGetoptTable();
    std::vector<std::string> words = {"tarnwickd"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    // getopt keeps its place in globals; 0 starts it afresh.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int at = optind == 0 ? 1 : optind;  // the word getopt reads next
        int index = -1;
        const int code = getopt_long(argc, argv.data(), table.short_options.c_str(),
                                     table.options.data(), &index);
        if (code == -1) {
            break;
        }
        const std::string_view word = words[static_cast<std::size_t>(at)];
        const bool is_long = word.starts_with("--");
        if (is_long && !FindOption(TypedName(word))) {
            return Refusal(word);
        }
        switch (code) {
            case '?':
                if (is_long) {
                    return Refusal(word);  // a flag given a value
                }
                return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
            case ':':
                return "option '" + std::string(word) + "' needs a value";
            default:
                break;
        }
        const FoundOption found = code == kLongOption
                                      ? table.rows[static_cast<std::size_t>(index)]
                                      : FoundOption{RowOfShortName(static_cast<char>(code)), 0};
        const std::string key = code == kLongOption ? table.names[static_cast<std::size_t>(index)]
                                                    : std::string(found.row->key);
        OptionValue item{key, found.row->value_name.empty() ? "yes" : optarg,
                         "option '--" + key + "'", found.row, found.relay};
        if (found.row->scope == OptionScope::kAnywhere) {
            settings.push_back(std::move(item));
            continue;
        }
        if (auto error = found.row->parse(item, gathered)) {
            return error;
        }
        if (gathered.outcome != OptionsResult::Outcome::kRun) {
            return std::nullopt;
        }
    }
    if (optind < argc) {
        return "unexpected argument '" + words[static_cast<std::size_t>(optind)] + "'";
    }
    return std::nullopt;
}

}  // namespace tarnwickd
