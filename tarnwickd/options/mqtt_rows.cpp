#include "tarnwickd/mqtt/broker_address.h"
#include "tarnwickd/mqtt/panel_url.h"
#include "tarnwickd/options/option_rows.h"
#include "tarnwickd/options/value_checks.h"

namespace tarnwickd {

namespace {

using Error = std::optional<std::string>;

constexpr OptionRow kRows[] = {
    {"broker", "URL", "mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (default: no broker)",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         const std::optional<BrokerAddress> address = ParseBrokerAddress(item.value);
         if (!address) {
             return NotA(item, "a broker URL (mqtt://HOST[:PORT] or mqtts://HOST[:PORT])");
         }
         // Stored only after a successful parse. CompleteOptions takes a set broker as the sign
         // that the board's name matters and that discovery can be removed.
         gathered.options.broker = *address;
         return std::nullopt;
     }},
    {"board", "NAME", "board name in the topics (default: the host name)",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         if (!IsBoardName(item.value)) {
             return NotA(item, "a board name (1 to 64 letters, digits, - and _)");
         }
         gathered.options.board = item.value;
         // Keeps CompleteOptions from deriving the board from the host name, which would overwrite
         // the name given here.
         gathered.board_given = true;
         return std::nullopt;
     }},
    {"username", "NAME", "log in to the broker as NAME",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         // CompleteOptions reads an empty user name as none given, so an empty value is turned
         // down here, where the message can say which setting is at fault.
         if (item.value.empty()) {
             return item.where + ": needs a user name";
         }
         gathered.options.username = item.value;
         return std::nullopt;
     }},
    {"password-file", "FILE", "read the password from the first line of FILE",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         // FileName writes to a plain string while password_file is optional, hence the detour.
         // The optional must stay unset on failure and when the key is absent: ReadPassword tests
         // its presence to choose between the file and the environment variable, and refuses to
         // have both.
         std::string file;
         if (auto error = FileName(item, file)) {
             return error;
         }
         gathered.password_file = file;
         return std::nullopt;
     }},
    {"cafile", "FILE", "trust the CAs in FILE for mqtts:// (default: the system's CAs)",
     [](const OptionValue& item, GatheredOptions& gathered) {
         // Only the path is kept here; CheckCaFile later reads the file and wants a PEM
         // certificate in it.
         return FileName(item, gathered.options.cafile);
     }},
    {"certfile", "FILE", "client certificate for mqtts:// (with --keyfile)",
     [](const OptionValue& item, GatheredOptions& gathered) {
         return FileName(item, gathered.options.certfile);
     }},
    {"keyfile", "FILE", "private key of the client certificate",
     [](const OptionValue& item, GatheredOptions& gathered) {
         return FileName(item, gathered.options.keyfile);
     }},
    {"base-topic", "TOPIC", "serve the board under TOPIC (default tarnwick/BOARD)",
     [](const OptionValue& item, GatheredOptions& gathered) {
         // TopicLevels refuses an empty value, so a base topic that was given is not mistaken for
         // a missing one, which CompleteOptions fills in from the board.
         return TopicLevels(item, "base topic", gathered.options.base_topic);
     }},
    {"availability-online", "TEXT", "payload of the availability topic while up (default online)",
     [](const OptionValue& item, GatheredOptions& gathered) {
         // This row and the next each see one payload only; that the two differ is checked in
         // CheckCombination, after defaults and overrides have settled.
         return Payload(item, gathered.options.availability_online);
     }},
    {"availability-offline", "TEXT",
     "payload of the availability topic once down (default offline)",
     [](const OptionValue& item, GatheredOptions& gathered) {
         return Payload(item, gathered.options.availability_offline);
     }},
    {"discovery-prefix", "PREFIX", "Home Assistant discovery prefix (default homeassistant)",
     [](const OptionValue& item, GatheredOptions& gathered) {
         return TopicLevels(item, "discovery prefix", gathered.options.discovery_prefix);
     }},
    {"birth-topic", "TOPIC",
     "where Home Assistant announces its start (default homeassistant/status)",
     [](const OptionValue& item, GatheredOptions& gathered) {
         return TopicLevels(item, "birth topic", gathered.options.birth_topic);
     }},
    {"http-url", "URL",
     "the web panel's address on Home Assistant's device page (default: from --http-listen)",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         // The returned problem follows straight after the quoted value, so its text has to read
         // on as the rest of that sentence.
         if (const std::optional<std::string> problem = PanelUrlProblem(item.value)) {
             return item.where + ": '" + item.value + "' " + *problem;
         }
         gathered.options.http_url = item.value;
         return std::nullopt;
     }},
    {"no-discovery", "", "publish no Home Assistant discovery configs",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         const std::optional<bool> off = ParseFlagValue(item.value);
         if (!off) {
             return NotA(item, "yes or no");
         }
         // The key is negative and the field positive: no-discovery = yes stores false, and
         // no-discovery = no in the config file stores true.
         gathered.options.discovery = !*off;
         return std::nullopt;
     }},
    {"remove-discovery", "", "clear this board's discovery configs from the broker and exit",
     [](const OptionValue&, GatheredOptions& gathered) -> Error {
         // The value is ignored because the scope below keeps this key out of the config file, the
         // one place where a flag could be given as no.
         gathered.options.remove_discovery = true;
         return std::nullopt;
     },
     OptionScope::kCommandLineOnly},
};

}  // namespace

// As with the other doors, the rows live as long as the program, so pointers to them may be kept.
std::span<const OptionRow> MqttOptionRows() {
    return kRows;
}

}  // namespace tarnwickd
