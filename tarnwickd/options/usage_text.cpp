/*
 * Composes the --help text from a fixed introduction, one line for each row of the option table
 * and fixed closing notes. The option lines come from the same table that FindOption searches, so
 * a row added there shows up here by itself, while the prose around them has to be kept in step by
 * hand.
 */
#include <algorithm>
#include <string>

#include "tarnwickd/options/option_table.h"
#include "tarnwickd/service_options.h"

namespace tarnwickd {

namespace {

// Where the help texts start, past the longest option and its value.
constexpr std::size_t kHelpColumn = 26;

// Pads the option to the help column: "  --port ADDR" is 13 characters long and is filled up to
// 26. A longer one, such as "  --availability-offline TEXT" with 29, gets two blanks instead, so
// its help starts further right but never touches the option.
std::string OptionLine(const OptionRow& row) {
    std::string left = "  ";
    if (row.short_name != 0) {
        left += std::string{'-', row.short_name} + ", ";
    }
    // A per-relay row is printed once under its key as it stands, name.N, not once for each relay.
    left += "--" + std::string(row.key);
    if (!row.value_name.empty()) {
        left += " " + std::string(row.value_name);
    }
    left.resize(std::max(left.size() + 2, kHelpColumn), ' ');
    return left + std::string(row.help) + "\n";
}

}  // namespace

std::string UsageText() {
    std::string text =
        "Usage: tarnwickd [OPTION...]\n"
        "Serves the relay board on this PC's parallel port: on its control socket\n"
        "(/run/tarnwick/378.sock for $378, one JSON request per line; see tarnwickd(8)),\n"
        "with --broker on an MQTT broker with Home Assistant discovery, and with\n"
        "--http-listen over HTTP. Runs in the foreground and logs to standard error.\n";
    for (const OptionGroup& group : OptionTable()) {
        text += "\n";
        // The service's own group has no title, so its options follow the introduction after just
        // a blank line.
        if (!group.title.empty()) {
            text += std::string(group.title) + "\n";
        }
        for (const OptionRow& row : group.rows) {
            text += OptionLine(row);
        }
    }
    text +=
        "\n"
        "The control socket's folder is TARNWICK_SOCKET_DIR (default /run/tarnwick).\n"
        "The state folder is STATE_DIRECTORY's (systemd's StateDirectory=) unless\n"
        "--state-directory is given.\n"
        "The password comes from --password-file or the TARNWICK_MQTT_PASSWORD variable only.\n"
        "The config file takes 'key = value' lines with the long options' names, e.g.\n"
        "'broker = mqtts://broker.lab:8883' or 'name.3 = Bench PSU'; the command line\n"
        "overrides it.\n\n"
        "Examples:\n"
        "  tarnwickd --start-state off\n"
        "  tarnwickd --broker mqtt://broker.lab --board bench-07 --start-state off\n"
        "  tarnwickd --check-config --config /etc/tarnwick/tarnwickd@278.conf\n";
    return text;
}

}  // namespace tarnwickd
