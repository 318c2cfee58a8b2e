/*
 * Turns the command line, the config file and the password variable into one checked set of
 * options, or into the text of the first error. ReadOptions splits the arguments first, as they
 * may name the config file, then puts the file's values ahead of the arguments' and applies them
 * in that order, so that the last one wins. Only when all are merged does it fill in the board and
 * the base topic, settle the password, check the options against each other and go on to the CA
 * and HTTP files.
 */
#include "tarnwickd/service_options.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "common/config_file.h"
#include "common/regular_file.h"
#include "common/utf8_text.h"
#include "relayops/value_parsers.h"
#include "tarnwickd/mqtt/ca_certificates.h"

namespace tarnwickd {

namespace {

// One row of the table that ReadArguments, ReadConfig and UsageText share. An empty value_name
// makes ReadArguments refuse a value for the option and UsageText print the name alone.
struct OptionEntry {
    std::string_view name;
    std::string_view value_name;  // empty for a flag
    std::string_view help;
};

// The long options; the config file takes the same names as keys, but for
// those CommandLineOnly names. `name.N` and `pulse.N` are handled apart since
// they are families.
constexpr OptionEntry kOptions[] = {
    {"config", "FILE", "read options from FILE (default /etc/tarnwick/tarnwickd.conf)"},
    {"broker", "URL", "mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (default: no broker)"},
    {"board", "NAME", "board name in the topics (default: the host name)"},
    {"port", "ADDR", "parallel port base address, $378, $278 or $3BC (default $378)"},
    {"username", "NAME", "log in to the broker as NAME"},
    {"password-file", "FILE", "read the password from the first line of FILE"},
    {"cafile", "FILE", "trust the CAs in FILE for mqtts:// (default: the system's CAs)"},
    {"certfile", "FILE", "client certificate for mqtts:// (with --keyfile)"},
    {"keyfile", "FILE", "private key of the client certificate"},
    {"base-topic", "TOPIC", "serve the board under TOPIC (default tarnwick/BOARD)"},
    {"availability-online", "TEXT", "payload of the availability topic while up (default online)"},
    {"availability-offline", "TEXT",
     "payload of the availability topic once down (default offline)"},
    {"discovery-prefix", "PREFIX", "Home Assistant discovery prefix (default homeassistant)"},
    {"birth-topic", "TOPIC",
     "where Home Assistant announces its start (default homeassistant/status)"},
    {"no-discovery", "", "publish no Home Assistant discovery configs"},
    {"remove-discovery", "", "clear this board's discovery configs from the broker and exit"},
    {"start-state", "STATE", "keep (default), off, or a byte such as $A5 to latch at start"},
    {"http-listen", "ADDR:PORT", "serve HTTP and the web panel there, e.g. 127.0.0.1:8080"},
    {"http-users", "FILE", "HTTP users: name:hash lines (mkpasswd, openssl passwd -6)"},
    {"http-tokens", "FILE", "HTTP bearer tokens, one a line"},
    {"http-cert", "FILE", "serve HTTPS with this certificate (PEM, with --http-key)"},
    {"http-key", "FILE", "private key of the HTTPS certificate (PEM)"},
};

// A config file that held these would change what the program does, not
// how it serves.
bool CommandLineOnly(std::string_view name) {
    // ReadConfig reports these as unknown keys, so a line `config = other.conf` is an error and
    // config files do not nest.
    return name == "config" || name == "remove-discovery";
}

// One option as it was given, kept as text until Apply parses it. Both sources are brought to this
// form, so a value gets the same checks wherever it stands.
struct OptionValue {
    std::string key;
    std::string value;
    std::string where;  // "option '--broker'" or "FILE line 3"
};

// What the merge gathers before the options are final.
struct Gathered {
    // Only the path: ReadPassword opens the file after the merge, so one named in the config file
    // and overridden on the command line is not read.
    std::optional<std::string> password_file;
    // Tells a board that was set from one that ReadOptions has to derive from the host name.
    bool board_given = false;
};

// Returns a pointer into the static table, or null for a name outside it. Keys such as name.3 are
// outside it too, so callers test IsFamilyKey as well.
const OptionEntry* FindOption(std::string_view name) {
    for (const OptionEntry& entry : kOptions) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// The relay of `family`.N, such as name.3.
std::optional<int> FamilyKey(std::string_view key, std::string_view family) {
    // The size test comes before the index, so that a bare `name` is not read past its end. For
    // `name.3` the dot is at index 4 and ParseRelay gets `3`; `names` has no dot there and gives
    // nothing.
    if (!key.starts_with(family) || key.size() <= family.size() || key[family.size()] != '.') {
        return std::nullopt;
    }
    return relayops::ParseRelay(key.substr(family.size() + 1));
}

std::optional<int> RelayNameKey(std::string_view key) {
    return FamilyKey(key, "name");
}

std::optional<int> PulseKey(std::string_view key) {
    return FamilyKey(key, "pulse");
}

// True only if the relay number parses as well, so a key whose number ParseRelay turns down is
// reported as an unknown option or key, not as a bad value.
bool IsFamilyKey(std::string_view key) {
    return RelayNameKey(key) || PulseKey(key);
}

// The ranges are spelled out so that the locale has no say, as it would with isalnum. The name
// goes into topics, where a slash would add a level and + and # are wildcards, so none of these
// may appear.
bool IsBoardName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// Topics that start with $ are the broker's own ($SYS): a broker refuses or
// ignores what a client publishes there.
bool IsTopicLevelPath(std::string_view prefix) {
    // The length 3 is given because the set holds a NUL, at which a string_view made from the bare
    // literal would stop. `lab/bench` passes; `/lab`, `lab/`, `lab/#` and `$SYS/lab` do not.
    return !prefix.empty() && !prefix.starts_with('/') && !prefix.starts_with('$') &&
           !prefix.ends_with('/') &&
           prefix.find_first_of(std::string_view("+#\0", 3)) == std::string_view::npos;
}

// The words match exactly, case included: `Yes` gives nothing, which Apply reports as an error.
std::optional<bool> ParseFlagValue(std::string_view value) {
    for (const std::string_view yes : {"yes", "true", "on", "1"}) {
        if (value == yes) {
            return true;
        }
    }
    for (const std::string_view no : {"no", "false", "off", "0"}) {
        if (value == no) {
            return false;
        }
    }
    return std::nullopt;
}

// `off` gets a mode of its own rather than a byte, while a value such as $A5 gives kByte with 165.
// Text that is neither a word nor a byte gives nothing.
std::optional<StartState> ParseStartState(std::string_view value) {
    if (value == "keep") {
        return StartState{};
    }
    if (value == "off") {
        return StartState{StartState::Mode::kOff, 0};
    }
    if (const std::optional<std::uint8_t> byte = relayops::ParseByte(value)) {
        return StartState{StartState::Mode::kByte, *byte};
    }
    return std::nullopt;
}

// Applies one key; returns what is wrong with its value, or nothing.
std::optional<std::string> Apply(const OptionValue& item, ServiceOptions& options,
                                 Gathered& gathered) {
    const std::string& key = item.key;
    const std::string& value = item.value;
    // The messages open with item.where, so the user sees which option or config line is meant, as
    // in: option '--board': 'my lab' is not a board name.
    const auto bad = [&](std::string_view expected) {
        return item.where + ": '" + value + "' is not " + std::string(expected);
    };
    // The file is not opened here, since a later value may still replace the path; only an empty
    // one is refused. The target is left alone on an error.
    const auto path = [&](std::string& target) -> std::optional<std::string> {
        if (value.empty()) {
            return item.where + ": needs a file name";
        }
        target = value;
        return std::nullopt;
    };
    // Topics and payloads end up in discovery configs, which Home Assistant
    // drops without a word when they are not UTF-8.
    const auto topic = [&](std::string_view what,
                           std::string& target) -> std::optional<std::string> {
        if (!common::IsValidUtf8(value)) {
            return item.where + ": the " + std::string(what) + " is not valid UTF-8";
        }
        if (!IsTopicLevelPath(value)) {
            return bad("a " + std::string(what) +
                       " (topic levels without + or #, no / at either end, not starting with $)");
        }
        target = value;
        return std::nullopt;
    };
    const auto payload = [&](std::string& target) -> std::optional<std::string> {
        if (value.empty()) {
            return item.where + ": needs a payload";
        }
        if (!common::IsValidUtf8(value)) {
            return item.where + ": the payload is not valid UTF-8";
        }
        target = value;
        return std::nullopt;
    };
    // Relays count from 1 and the array from 0, so `pulse.3 = 500ms` sets pulse_durations[2]. The
    // index relies on ParseRelay giving only relays the board has.
    if (const std::optional<int> relay = PulseKey(key)) {
        const std::optional<std::chrono::milliseconds> duration = relayops::ParseDuration(value);
        if (!duration) {
            return bad("a pulse length from 1ms to 1h with its unit, such as 500ms or 3s");
        }
        options.pulse_durations[static_cast<std::size_t>(*relay - 1)] = *duration;
        return std::nullopt;
    }
    if (const std::optional<int> relay = RelayNameKey(key)) {
        if (value.empty()) {
            return item.where + ": needs a name for relay " + std::to_string(*relay);
        }
        // Home Assistant drops a discovery config that is not UTF-8 without
        // a word, and the relay would just not appear.
        if (!common::IsValidUtf8(value)) {
            return item.where + ": the name of relay " + std::to_string(*relay) +
                   " is not valid UTF-8";
        }
        options.relay_names[static_cast<std::size_t>(*relay - 1)] = value;
        return std::nullopt;
    }
    // HTTP keys leave here with their own result, so the chain below has no branch for them.
    if (IsHttpOption(key)) {
        return ApplyHttpOption(key, value, item.where, options.http);
    }
    if (key == "broker") {
        const std::optional<BrokerAddress> address = ParseBrokerAddress(value);
        if (!address) {
            return bad("a broker URL (mqtt://HOST[:PORT] or mqtts://HOST[:PORT])");
        }
        options.broker = *address;
    } else if (key == "board") {
        if (!IsBoardName(value)) {
            return bad("a board name (1 to 64 letters, digits, - and _)");
        }
        options.board = value;
        gathered.board_given = true;
    } else if (key == "port") {
        const std::optional<std::int32_t> base = relayops::ParsePortAddress(value);
        if (!base) {
            return bad("a parallel port address ($378, $278 or $3BC)");
        }
        options.port_address = *base;
    } else if (key == "username") {
        if (value.empty()) {
            return item.where + ": needs a user name";
        }
        options.username = value;
    } else if (key == "password-file") {
        // The helper fills a plain string and password_file is an optional, so the name goes
        // through a local and the optional is set only once the name has passed.
        std::string file;
        if (auto error = path(file)) {
            return error;
        }
        gathered.password_file = file;
    } else if (key == "cafile") {
        return path(options.cafile);
    } else if (key == "certfile") {
        return path(options.certfile);
    } else if (key == "keyfile") {
        return path(options.keyfile);
    } else if (key == "discovery-prefix") {
        return topic("discovery prefix", options.discovery_prefix);
    } else if (key == "birth-topic") {
        return topic("birth topic", options.birth_topic);
    } else if (key == "base-topic") {
        return topic("base topic", options.base_topic);
    } else if (key == "availability-online") {
        return payload(options.availability_online);
    } else if (key == "availability-offline") {
        return payload(options.availability_offline);
    } else if (key == "no-discovery") {
        // The option is a negative, so its value is turned round: `no-discovery = no` in the
        // config file leaves discovery on. On the command line the bare flag arrives as `yes`.
        const std::optional<bool> off = ParseFlagValue(value);
        if (!off) {
            return bad("yes or no");
        }
        options.discovery = !*off;
    } else if (key == "remove-discovery") {
        // The value needs no look: ReadConfig turns this key away, so it can only come from the
        // bare flag.
        options.remove_discovery = true;
    } else if (key == "start-state") {
        const std::optional<StartState> state = ParseStartState(value);
        if (!state) {
            return bad("keep, off or a byte ($A5, 0xA5 or 165)");
        }
        options.start_state = *state;
    }
    // A key without a branch ends up here with no error. ReadArguments and ReadConfig have refused
    // unknown names by then, so a name added to kOptions needs its branch above, or it is accepted
    // and does nothing.
    return std::nullopt;
}

constexpr const char* kPasswordRefusal =
    "a password is never taken from the command line or the config file, where others may "
    "read it: use --password-file FILE or the TARNWICK_MQTT_PASSWORD variable";

// Splits the command line into option values; the config file's path goes
// to `config`.
std::optional<std::string> ReadArguments(std::span<const std::string> args,
                                         std::vector<OptionValue>& values,
                                         std::optional<std::string>& config,
                                         OptionsResult::Outcome& outcome) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help and version end the scan, and ReadOptions then returns before it opens any file, so
        // both work with a broken config file. What stands before them has been checked by name
        // but not by value: `--port xyz --help` still gives the help, while `--bogus --help` is an
        // error.
        if (arg == "--help" || arg == "-h") {
            outcome = OptionsResult::Outcome::kHelp;
            return std::nullopt;
        }
        if (arg == "--version") {
            outcome = OptionsResult::Outcome::kVersion;
            return std::nullopt;
        }
        if (!arg.starts_with("--") || arg == "--") {
            return "unexpected argument '" + arg + "'";
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
        // This name is not in kOptions; it is caught ahead of the lookup so that the answer says
        // what to use instead of calling it unknown.
        if (name == "password") {
            return std::string("option '--password' is not accepted: ") + kPasswordRefusal;
        }
        const OptionEntry* entry = FindOption(name);
        const bool takes_value = IsFamilyKey(name) || (entry && !entry->value_name.empty());
        if (!entry && !IsFamilyKey(name)) {
            return "unknown option '--" + name + "'";
        }
        OptionValue item{name, "", "option '--" + name + "'"};
        if (!takes_value) {
            if (equals != std::string::npos) {
                return item.where + " takes no value";
            }
            item.value = "yes";
        } else if (equals != std::string::npos) {
            item.value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is the value whatever it looks like, so `--username --help` logs
            // in as `--help`. The ++i keeps the loop from reading it again as an option.
            item.value = args[++i];
        } else {
            return item.where + " needs a value";
        }
        // The path stays out of the list, since the file has to be read before the other values
        // are applied. Given twice, the last one counts.
        if (name == "config") {
            config = item.value;
        } else {
            values.push_back(std::move(item));
        }
    }
    return std::nullopt;
}

std::optional<std::string> ReadConfig(const std::string& config_path, bool explicit_path,
                                      const OptionSources& sources,
                                      std::vector<OptionValue>& values) {
    const common::FileRead read = sources.read_file(config_path, kConfigFileMaxBytes);
    if (!read.text) {
        // Only the default file may be missing. A path given with --config has to exist, and a
        // default file that is there but cannot be read is an error too; otherwise the service
        // would run on defaults without a word.
        if (!explicit_path && read.error == ENOENT) {
            return std::nullopt;
        }
        return "cannot read the config file " + config_path + ": " + common::WhyUnread(read);
    }
    const common::ConfigFileResult parsed = common::ParseConfigFile(*read.text);
    if (!parsed.error.empty()) {
        return config_path + " " + parsed.error;
    }
    for (const common::ConfigEntry& entry : parsed.entries) {
        const std::string where = config_path + " line " + std::to_string(entry.line);
        if (entry.key == "password") {
            return where + ": " + kPasswordRefusal;
        }
        const OptionEntry* option = FindOption(entry.key);
        // The family keys are in no table and pass by their own test, while the CommandLineOnly
        // names are in the table and have to be turned away here.
        if ((!option || CommandLineOnly(entry.key)) && !IsFamilyKey(entry.key)) {
            return where + ": unknown key '" + entry.key + "'";
        }
        values.push_back({entry.key, entry.value, where});
    }
    return std::nullopt;
}

// The password in a file or the variable, less the line end that an editor
// or `echo` leaves: the first line, without a CR before its LF.
std::string PasswordLine(std::string_view text) {
    // Without an LF, find gives npos and the whole text stays. Just one CR is cut, and blanks are
    // kept as part of the password: `abc ` with a CR and LF after it gives `abc ` with its blank.
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::optional<std::string> ReadPassword(const Gathered& gathered, const OptionSources& sources,
                                        ServiceOptions& options) {
    // The variable is cut to its first line before the test for empty, so one that holds nothing
    // but a line end counts as unset and does not clash with --password-file. An empty first line
    // in the file, which was asked for by name, is an error instead.
    std::optional<std::string> from_environment = sources.environment(kPasswordVariable);
    if (from_environment) {
        from_environment = PasswordLine(*from_environment);
    }
    if (from_environment && from_environment->empty()) {
        from_environment.reset();
    }
    if (gathered.password_file && from_environment) {
        return std::string("both --password-file and ") + kPasswordVariable +
               " are set: use one of them";
    }
    if (gathered.password_file) {
        const common::FileRead read =
            sources.read_file(*gathered.password_file, kPasswordFileMaxBytes);
        if (!read.text) {
            return "cannot read the password file " + *gathered.password_file + ": " +
                   common::WhyUnread(read);
        }
        options.password = PasswordLine(*read.text);
        if (options.password.empty()) {
            return "the password file " + *gathered.password_file + " has an empty first line";
        }
    } else if (from_environment) {
        options.password = *from_environment;
    }
    // Tested after the merge and for both sources, so the user name may stand in the config file
    // while the password comes from the variable.
    if (!options.password.empty() && options.username.empty()) {
        return "a password is given but no --username";
    }
    return std::nullopt;
}

// Holds the rules between options, which Apply cannot check one key at a time, as the partner may
// come later or from the other source. A certfile in the config file and --keyfile on the command
// line make a valid pair, so this must run after all values are applied.
std::optional<std::string> CheckCombination(const ServiceOptions& options) {
    const bool any_tls_file =
        !options.cafile.empty() || !options.certfile.empty() || !options.keyfile.empty();
    if (any_tls_file && !(options.broker && options.broker->tls)) {
        return "--cafile, --certfile and --keyfile need an mqtts:// broker";
    }
    if (options.remove_discovery && !options.broker) {
        return "--remove-discovery needs a broker: give --broker URL, or broker = URL in the "
               "config file";
    }
    // The two tests differ just when exactly one of the files is given.
    if (options.certfile.empty() != options.keyfile.empty()) {
        return "--certfile and --keyfile go together: give both or neither";
    }
    // Home Assistant could not tell the two apart.
    if (options.availability_online == options.availability_offline) {
        return "--availability-online and --availability-offline are both '" +
               options.availability_online + "': they must differ";
    }
    return std::nullopt;
}

// A CA file that trusts nobody fails every connect, and the bridge would
// retry it for ever.
std::optional<std::string> CheckCaFile(const ServiceOptions& options,
                                       const OptionSources& sources) {
    // With no file given there is nothing to check, and the system's CAs apply.
    if (options.cafile.empty()) {
        return std::nullopt;
    }
    const common::FileRead read = sources.read_file(options.cafile, kCaFileMaxBytes);
    if (!read.text) {
        return "cannot read the CA file " + options.cafile + ": " + common::WhyUnread(read);
    }
    if (!HoldsCertificate(*read.text)) {
        return "the CA file " + options.cafile + " (--cafile) holds no certificate in PEM form";
    }
    return std::nullopt;
}

std::optional<std::string> DefaultBoard(const OptionSources& sources, ServiceOptions& options) {
    // A fully qualified host name has dots, which are not allowed in a board
    // name; the first label names the machine well enough.
    const std::string host = sources.host_name.substr(0, sources.host_name.find('.'));
    // `bench-07.lab.example` gives `bench-07`, and a host name without a dot is taken whole. On
    // failure options.board is left as it was, since ReadOptions may drop the error and go on.
    if (!IsBoardName(host)) {
        return "the host name '" + sources.host_name +
               "' does not make a board name: set --board NAME (letters, digits, - and _)";
    }
    options.board = host;
    return std::nullopt;
}

}  // namespace

OptionsResult ReadOptions(std::span<const std::string> args, const OptionSources& sources) {
    OptionsResult result;
    // By the time this is called, options may be filled in part, so with kError only the error
    // text is of use to the caller.
    const auto failed = [&](std::string error) {
        result.outcome = OptionsResult::Outcome::kError;
        result.error = std::move(error);
        return result;
    };
    std::vector<OptionValue> from_arguments;
    std::optional<std::string> config;
    if (auto error = ReadArguments(args, from_arguments, config, result.outcome)) {
        return failed(std::move(*error));
    }
    if (result.outcome != OptionsResult::Outcome::kRun) {
        return result;
    }
    std::vector<OptionValue> values;
    if (auto error =
            ReadConfig(config.value_or(kDefaultConfigPath), config.has_value(), sources, values)) {
        return failed(std::move(*error));
    }
    values.insert(values.end(), from_arguments.begin(), from_arguments.end());
    Gathered gathered;
    for (const OptionValue& item : values) {
        if (auto error = Apply(item, result.options, gathered)) {
            return failed(std::move(*error));
        }
    }
    // The board's name is only ever seen on the broker: a host name that
    // makes none matters only when there is one.
    if (!gathered.board_given) {
        // The broker may be the last value given, so this has to wait until the loop is done.
        // DefaultBoard is called in either case, and its error is dropped when there is no broker.
        if (auto error = DefaultBoard(sources, result.options); error && result.options.broker) {
            return failed(std::move(*error));
        }
    }
    // The board has to be settled first, as the default is built from it. A base topic that was
    // given stays, and without a board it stays empty.
    if (result.options.base_topic.empty() && !result.options.board.empty()) {
        result.options.base_topic = DefaultBaseTopic(result.options.board);
    }
    if (auto error = ReadPassword(gathered, sources, result.options)) {
        return failed(std::move(*error));
    }
    if (auto error = CheckCombination(result.options)) {
        return failed(std::move(*error));
    }
    if (auto error = CheckCaFile(result.options, sources)) {
        return failed(std::move(*error));
    }
    if (auto error = ReadHttpFiles(result.options.http, sources.read_file)) {
        return failed(std::move(*error));
    }
    return result;
}

std::string UsageText() {
    std::string text =
        "Usage: tarnwickd [OPTION...]\n"
        "Serves the relay board on this PC's parallel port: on its control socket\n"
        "(/run/tarnwick/378.sock for $378, one JSON request per line; see tarnwickd(8))\n"
        "and, with --broker, on an MQTT broker with Home Assistant discovery. Runs in the\n"
        "foreground and logs to standard error.\n\n";
    for (const OptionEntry& entry : kOptions) {
        std::string left = "  --" + std::string(entry.name);
        if (!entry.value_name.empty()) {
            left += " " + std::string(entry.value_name);
        }
        // The help starts at column 26, or two blanks after an entry too long for that. `--port
        // ADDR` is 13 characters with its indent and is padded to 26; `--availability-online TEXT`
        // is 28 and grows to 30.
        left.resize(std::max<std::size_t>(left.size() + 2, 26), ' ');
        text += left + std::string(entry.help) + "\n";
    }
    // These options are in no table, so their lines are padded to the same 26 characters by hand
    // and have to follow if the width above changes.
    text +=
        "  --name.N NAME           name of relay N (1..8) in Home Assistant\n"
        "  --pulse.N DURATION      press of relay N's pulse button: 500ms, 3s... (default 1s)\n"
        "  --help                  print this help and exit\n"
        "  --version               print the version and exit\n\n"
        "The control socket's folder is TARNWICK_SOCKET_DIR (default /run/tarnwick).\n"
        "The password comes from --password-file or the TARNWICK_MQTT_PASSWORD variable only.\n"
        "The config file takes 'key = value' lines with the long options' names, e.g.\n"
        "'broker = mqtts://broker.lab:8883' or 'name.3 = Bench PSU'; the command line\n"
        "overrides it.\n\n"
        "Examples:\n"
        "  tarnwickd --start-state off\n"
        "  tarnwickd --broker mqtt://broker.lab --board bench-07 --start-state off\n";
    return text;
}

}  // namespace tarnwickd
