#include "ctl/help_text.h"

#include "ctl/command_line.h"
#include "relayops/command_grammar.h"

namespace ctl {
namespace {

std::string PaddedTo(std::string_view text, std::size_t width) {
    std::string padded(text);
    padded.resize(std::max(width, text.size() + 1), ' ');
    return padded;
}

}  // namespace

std::string HelpText() {
    std::string text = std::string("Usage: ") + kProgramName +
                       " [-p ADDR] [-j] [-q] [-w SECONDS] COMMAND ARGS\n"
                       "Switches the relays of the relay board on a PC parallel port.\n"
                       "\nCommands:\n";
    for (const relayops::Verb& verb : relayops::Verbs()) {
        if (verb.ctl_words) {
            text +=
                "  " + PaddedTo(relayops::Synopsis(verb), 19) + std::string(verb.summary) + "\n";
            text += "  " + std::string(19, ' ') + "e.g. " + std::string(verb.example) + "\n";
        }
    }
    text +=
        "\nOptions:\n"
        "  -p, --port ADDR     the port: 0x378 (default), 0x278 or 0x3BC,\n"
        "                      also as '$278' or 632\n"
        "  -j, --json          print the status as one JSON object\n"
        "  -q, --quiet         print nothing after a change\n"
        "  -w, --wait SECONDS  wait up to SECONDS for a port another program holds\n"
        "                      (default 0: fail at once), or for the command's turn\n"
        "                      in tarnwickd's queue (default 5)\n"
        "  -h, --help          print this help\n"
        "  -V, --version       print the version\n"
        "  --                  end of the options\n"
        "\nRelay names: N may also be a relay's name, matched without regard to case,\n"
        "from the board profile /etc/tarnwick/board.conf (lines such as\n"
        "'relay.3 = Bench PSU'), or the file TARNWICK_BOARD_CONFIG names.\n"
        "\nThe service: while tarnwickd serves the port, every command goes through its\n"
        "control socket (/run/tarnwick/378.sock for 0x378) instead of claiming the port,\n"
        "with the same output; a pulse is then the service's, ended early on a signal.\n"
        "watch needs the service; it prints '0x05 on: 1, 3 (Bench PSU)' (with --json\n"
        "the status object) for the board now and for every change.\n"
        "\nExit status: 0 done, 1 the port cannot be used (or the service failed),\n"
        "2 usage error, 3 the board profile cannot be read or is wrong (the message\n"
        "names the line), 128+N ended by signal N (a latch is always finished, a pulse\n"
        "restored first). watch: 0 when stopped by SIGINT, SIGTERM or SIGHUP, 1 when\n"
        "the service goes away or none serves the port.\n"
        "\nEnvironment: LPTIO_DRIVER (auto, ppdev, rawio, sim), LPTIO_MAP, LPTIO_TRACE,\n"
        "LPTIO_SIM_FILE (a simulated board kept in a file), TARNWICK_BOARD_CONFIG,\n"
        "TARNWICK_SOCKET_DIR (the service's sockets); see tarnwick-ctl(1).\n";
    return text;
}

std::string VersionText() {
    return std::string(kProgramName) + " " + TARNWICK_VERSION;
}

}  // namespace ctl
