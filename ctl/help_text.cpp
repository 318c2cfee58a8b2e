/*
 * Builds the texts of --help and --version. HelpText joins a usage head, the commands and a long
 * literal with the options, the service, the exit statuses and the environment, in that order.
 * Most command entries come from the relayops::Verbs() table and are wrapped by Summary, so a
 * changed summary there needs no new line breaks here, whereas the closing literal is laid out by
 * hand.
 */
#include "ctl/help_text.h"

#include <string_view>

#include "ctl/command_line.h"
#include "relayops/command_grammar.h"

namespace ctl {
namespace {

// The column the commands' summaries start in, and the width of the help.
constexpr std::size_t kSummaryColumn = 21;
// Leaves 79 - 21 = 58 characters for a summary's words on a line; the newline is not counted.
constexpr std::size_t kWidth = 79;

// `text` in lines that start in the summaries' column and end by kWidth,
// the first one after `lead` (the command's synopsis) when there is room.
std::string Summary(const std::string& lead, std::string_view text) {
    const std::string indent(kSummaryColumn, ' ');
    std::string lines = "  " + lead;
    std::string line;
    // A lead of up to 18 characters fits: with the two spaces before it that makes 20, and at
    // least one space is left before the summary. A lead of 19 already fills the column, so it
    // gets a line to itself and the summary starts on the next.
    if (lines.size() < kSummaryColumn) {
        line = lines + std::string(kSummaryColumn - lines.size(), ' ');
        lines.clear();
    } else {
        lines += "\n";
        line = indent;
    }
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // At the last word find gives npos: the word has taken the whole rest, and text is emptied
        // by hand because npos + 1 would wrap to 0 and start the same text over without end.
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // The + 1 is the space before the word: a line of 70 characters still takes a word of 8
        // (79 in all), while one of 9 goes to a new line. A line with no summary word yet is not
        // broken, so a word longer than 58 characters runs over the width instead of leaving an
        // empty line.
        if (line.size() > kSummaryColumn && line.size() + 1 + word.size() > kWidth) {
            lines += line + "\n";
            line = indent;
        }
        line += (line.size() > kSummaryColumn ? " " : "") + std::string(word);
    }
    return lines + line + "\n";
}

}  // namespace

std::string HelpText() {
    std::string text = std::string("Usage: ") + kProgramName +
                       " [-p ADDR] [-j] [-q] [-w SECONDS] COMMAND ARGS\n"
                       "   or: " +
                       kProgramName +
                       " --url URL [--token-file FILE] [--cacert FILE] COMMAND ARGS\n"
                       "Switches the relays of the relay board on a PC parallel port.\n"
                       "\nCommands:\n";
    for (const relayops::Verb& verb : relayops::Verbs()) {
        if (verb.ctl_words) {
            // ctl runs the hold's command: its lease is for other clients.
            const std::string synopsis =
                verb.name == "hold" ? kHoldSynopsis : relayops::Synopsis(verb);
            text += Summary(synopsis, verb.summary);
            // Summary has ended its last line, so the example starts a fresh one in the same
            // column.
            text += std::string(kSummaryColumn, ' ') + "e.g. " + std::string(verb.example) + "\n";
        }
    }
    // history is added by hand after the table's verbs; going through Summary gives it the same
    // column and wrapping.
    text += Summary(kHistorySynopsis,
                    "print tarnwickd's newest commands, oldest first, each with its time, "
                    "caller and outcome; only relay N's with N (needs tarnwickd)");
    text += std::string(kSummaryColumn, ' ') + "e.g. tarnwick-ctl history 3 --limit 20\n";
    // Neither kSummaryColumn nor kWidth applies from here on: the line breaks are part of the
    // literal, and the option texts start after 22 characters, one further than the summaries.
    // Limits, defaults and exit codes are written out too, so a change to a constant in
    // ctl_program.h, such as kExitRefused (4), has to be repeated here.
    text +=
        "\nOptions:\n"
        "  -p, --port ADDR     the port: 0x378 (default), 0x278 or 0x3BC,\n"
        "                      also as '$278' or 632\n"
        "  -j, --json          print the status as one JSON object\n"
        "  -q, --quiet         print nothing after a change\n"
        "  -w, --wait SECONDS  wait up to SECONDS for a port another program holds\n"
        "                      (default 0: fail at once), or for the command's turn\n"
        "                      in tarnwickd's queue (default 5)\n"
        "  --limit K           history: the newest K entries (default 100, at most\n"
        "                      1000)\n"
        "  --url URL           send the command to the tarnwickd at URL\n"
        "                      (http://127.0.0.1:8080 or https://HOST:PORT)\n"
        "  --token-file FILE   log in with the token in FILE\n"
        "  --cacert FILE       trust the service's certificate by this CA (PEM)\n"
        "  -h, --help          print this help\n"
        "  -V, --version       print the version\n"
        "  --                  end of the options\n"
        "\nRelay names: N may also be a relay's name, matched without regard to case,\n"
        "from the board profile /etc/tarnwick/board.conf (lines such as\n"
        "'relay.3 = Bench PSU'), or the file TARNWICK_BOARD_CONFIG names.\n"
        "\nThe service: while tarnwickd serves the port, every command goes through its\n"
        "control socket (/run/tarnwick/378.sock for 0x378) instead of claiming the port,\n"
        "with the same output; a pulse or a cycle is then the service's, ended early\n"
        "on a signal, and status also shows the locks, the holders and the time left\n"
        "to a maximum on-time. hold, lock, unlock and relays with a maximum on-time\n"
        "need the service. watch needs it too; it prints '0x05 on: 1, 3 (Bench PSU)'\n"
        "(with --json the status object) for the board now and for every change.\n"
        "history needs it as well; with --json it prints each entry as a JSON line.\n"
        "\nAcross the network: with --url (or TARNWICK_URL) the command goes to that\n"
        "tarnwickd's HTTP door, with the same output and exit status as on the bench\n"
        "and the service's relay names; watch follows its event stream. The token\n"
        "(--token-file, else TARNWICK_TOKEN) goes as a bearer token; http:// is for\n"
        "loopback only, beyond it https://. hold -- COMMAND is not served there\n"
        "(usage error): the service cannot see an HTTP client go. --port with a URL\n"
        "is a usage error.\n"
        "\nhold runs COMMAND once the relays are held, passes SIGINT, SIGTERM, SIGHUP\n"
        "and SIGQUIT on to it, puts the relays back when it ends and exits with its\n"
        "status (126 or 127 when it cannot be run); it prints nothing of its own.\n"
        "\nExit status: 0 done, 1 the port cannot be used (or the service failed),\n"
        "2 usage error, 3 the board profile cannot be read or is wrong (the message\n"
        "names the line), 4 a rule of the board refused the command (a lock, a hold,\n"
        "an interlock, or one that needs tarnwickd) or the caller's role forbids it\n"
        "(such as a lock by a user who is no admin), nothing was latched, 128+N ended\n"
        "by signal N (a latch is always finished, a pulse restored, a cycle's relay\n"
        "on again first). watch: 0 when stopped by SIGINT, SIGTERM or SIGHUP, 1 when\n"
        "the service goes away or none serves the port; history: 1 when none does.\n"
        "With --url: 1 also when the service cannot be reached, its certificate is\n"
        "not trusted (--cacert) or it refused the login (401); 4 for 409 and 403.\n"
        "\nEnvironment: LPTIO_DRIVER (auto, ppdev, rawio, sim), LPTIO_MAP, LPTIO_TRACE,\n"
        "LPTIO_SIM_FILE (a simulated board kept in a file), TARNWICK_BOARD_CONFIG,\n"
        "TARNWICK_SOCKET_DIR (the service's sockets), TARNWICK_URL, TARNWICK_TOKEN;\n"
        "see tarnwick-ctl(1).\n";
    return text;
}

std::string VersionText() {
    // The left operand is a std::string so that + joins text; two C strings cannot be added.
    return std::string(kProgramName) + " " + TARNWICK_VERSION;
}

}  // namespace ctl
