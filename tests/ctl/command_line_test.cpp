/*
 * Tests how tarnwick-ctl reads its command line and what it answers to a wrong one. Tables of word
 * lists go either to ctl::ParseCommandLine, whose Invocation is compared part by part, or to
 * ctl::RunCtl, whose exit code and two output streams are compared. Both take the words as string
 * views plus a board profile, which supplies relay names or, for RunCtl, an error of its own. The
 * help text is checked against relayops::Verbs(), so the grammar, the help and the parser have to
 * change together.
 */
#include "ctl/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ctl/ctl_program.h"
#include "ctl/help_text.h"
#include "relayops/command_grammar.h"

namespace {

using ctl::Invocation;
using ctl::Options;
using relayops::Command;
using relayops::PulseRelay;
using relayops::ReadStatus;
using relayops::RelaySwitch;
using relayops::SetByte;
using relayops::SwitchAll;
using relayops::SwitchRelays;
using std::chrono::milliseconds;

// The views borrow from the strings in the argument, so those must outlive the result's last use.
// A temporary list is good only inside the one call expression, as in
// ParseCommandLine(Words({...}), {}); tests that keep the views keep the strings too.
std::vector<std::string_view> Words(const std::vector<std::string>& words) {
    // An iterator does not convert to a string_view, so the braces pick the vector's range
    // constructor and not a list of two elements.
    return {words.begin(), words.end()};
}

// For failure messages alone: word boundaries are lost, so {"on", "Bench PSU"} and {"on", "Bench",
// "PSU"} print alike.
std::string Joined(const std::vector<std::string>& words) {
    std::string joined;
    for (const std::string& word : words) {
        joined += (joined.empty() ? "" : " ") + word;
    }
    return joined;
}

struct BadLine {
    std::vector<std::string> words;
    std::string message;  // the first line, after "tarnwick-ctl: "
};

// GoogleTest prints a parameter through this operator when a case fails; without one it would dump
// the struct's bytes. It has to stay in the type's own namespace to be found.
std::ostream& operator<<(std::ostream& out, const BadLine& line) {
    return out << "[" << Joined(line.words) << "]";
}

class BadCommandLineTest : public ::testing::TestWithParam<BadLine> {};

// None of these get as far as binding the port driver, so they run in the
// test's own process.
TEST_P(BadCommandLineTest, NamesTheBadWordThenTheHintAndExitsTwo) {
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string_view> words = Words(GetParam().words);

    // The empty profile has neither names nor an error, so the outcome depends on the words alone.
    EXPECT_EQ(ctl::RunCtl(words, {}, out, err), ctl::kExitUsage);
    EXPECT_EQ(out.str(), "");
    // The whole of stderr is compared, so a second complaint about the same line would fail here
    // too.
    EXPECT_EQ(err.str(), "tarnwick-ctl: " + GetParam().message + "\nTry 'tarnwick-ctl --help'.\n");
}

// Where a line has a good part and a bad one, the message names the bad one: "-jx" takes -j and
// complains of -x alone. The limits are tried just outside the range, with 256 for a byte and 0
// and 1001 for --limit. In "on 1 --limit 5" the number is a good one, and the option is refused
// because the command is not history.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadCommandLineTest,
    ::testing::Values(
        BadLine{{}, "no command given"}, BadLine{{"--json"}, "no command given"},
        BadLine{{"frob"}, "unknown command 'frob'"}, BadLine{{"ON", "1"}, "unknown command 'ON'"},
        BadLine{{"status", "1"}, "unexpected '1' after 'status': status"},
        BadLine{{"on"}, "'on' needs more words: on N..."},
        BadLine{{"on", "9"}, "relays are numbered 1 to 8, not '9'"},
        BadLine{{"off", "1", "x"}, "relays are numbered 1 to 8, not 'x'"},
        // Negative numbers and a lone "-" are words, not options, wherever they stand.
        BadLine{{"toggle", "-1"}, "relays are numbered 1 to 8, not '-1'"},
        BadLine{{"on", "1", "-5"}, "relays are numbered 1 to 8, not '-5'"},
        BadLine{{"-1"}, "unknown command '-1'"},
        // What ctl sends the service to end its own pulse is no word of ctl's.
        BadLine{{"end-pulse", "1"}, "unknown command 'end-pulse'"},
        BadLine{{"set", "-"}, "'set' takes a byte 0..255 ($A5, 0xA5 or 165), not '-'"},
        BadLine{{"set"}, "'set' needs more words: set BYTE"},
        BadLine{{"set", "256"}, "'set' takes a byte 0..255 ($A5, 0xA5 or 165), not '256'"},
        BadLine{{"set", "1", "2"}, "unexpected '2' after 'set': set BYTE"},
        BadLine{{"all", "maybe"}, "'all' takes on or off, not 'maybe'"},
        BadLine{{"watch", "1"}, "unexpected '1' after 'watch': watch"},
        BadLine{{"pulse", "1"}, "'pulse' needs more words: pulse N DURATION"},
        BadLine{{"pulse", "0", "1s"}, "relays are numbered 1 to 8, not '0'"},
        BadLine{{"pulse", "1", "5"},
                "'pulse' takes a duration from 1ms to 1h such as 500ms, 3s or 1.5s, not '5'"},
        BadLine{{"--port", "$379", "status"},
                "'--port' takes $378, $278 or $3BC (also as 0x378 or 888), not '$379'"},
        BadLine{{"-p", "1", "status"},
                "'--port' takes $378, $278 or $3BC (also as 0x378 or 888), not '1'"},
        BadLine{{"status", "--port"}, "option '--port' needs a value"},
        BadLine{{"status", "-p"}, "option '-p' needs a value"},
        BadLine{{"--wait", "soon", "status"},
                "'--wait' takes seconds from 0 to 3600 such as 5 or 0.5, not 'soon'"},
        BadLine{{"--json=yes", "status"}, "option '--json' takes no value"},
        BadLine{{"--frob", "status"}, "unknown option '--frob'"},
        // Long options go by their whole name: no prefix of one, nor a
        // longer word that begins with one.
        BadLine{{"--portable", "on", "1"}, "unknown option '--portable'"},
        BadLine{{"--js", "status"}, "unknown option '--js'"},
        BadLine{{"--po", "0x278", "status"}, "unknown option '--po'"},
        BadLine{{"--qu=1", "status"}, "unknown option '--qu=1'"},
        BadLine{{"-x", "status"}, "unknown option '-x'"},
        BadLine{{"-jx", "status"}, "unknown option '-x'"},
        // An error before --help is still an error.
        BadLine{{"--port", "1", "--help"},
                "'--port' takes $378, $278 or $3BC (also as 0x378 or 888), not '1'"},
        BadLine{{"--", "--json", "status"}, "unknown command '--json'"},
        // A hold runs a command, and holds for as long as it runs.
        BadLine{{"hold", "2", "on"},
                "'hold' needs '--' and the command to run: hold N on|off -- COMMAND..."},
        BadLine{{"hold", "2", "on", "make"},
                "'hold' needs '--' and the command to run: hold N on|off -- COMMAND..."},
        BadLine{{"hold", "2", "on", "--"},
                "'hold' needs a command to run after '--': hold N on|off -- COMMAND..."},
        BadLine{{"hold", "2", "on", "30s", "--", "make"},
                "'hold' takes no time: it holds while COMMAND runs: hold N on|off -- COMMAND..."},
        BadLine{{"hold", "2", "--", "make"},
                "'hold' needs more words: hold N on|off -- COMMAND..."},
        BadLine{{"hold", "9", "on", "--", "make"}, "relays are numbered 1 to 8, not '9'"},
        BadLine{{"release", "2"}, "unknown command 'release'"},
        BadLine{{"history", "3", "4"},
                "'history' takes one relay at most: history [N] [--limit K]"},
        BadLine{{"history", "9"}, "relays are numbered 1 to 8, not '9'"},
        BadLine{{"history", "--limit", "0"},
                "'--limit' takes a number of entries from 1 to 1000, not '0'"},
        BadLine{{"history", "--limit=1001"},
                "'--limit' takes a number of entries from 1 to 1000, not '1001'"},
        BadLine{{"history", "--limit", "5x"},
                "'--limit' takes a number of entries from 1 to 1000, not '5x'"},
        BadLine{{"history", "--limit"}, "option '--limit' needs a value"},
        BadLine{{"on", "1", "--limit", "5"},
                "'--limit' is history's only: history [N] [--limit K]"}));

// A line that must parse, with all that it must yield. Options left as {} mean the defaults, so
// such a row also checks that the line set no option by accident.
struct GoodLine {
    std::vector<std::string> words;
    Options options;
    Command command;
    // The default lets the other commands' rows leave it out, and since it is compared for those
    // as well, they must yield an empty program.
    std::vector<std::string> program{};  // a hold's
};

std::ostream& operator<<(std::ostream& out, const GoodLine& line) {
    return out << "[" << Joined(line.words) << "]";
}

// A line that names a port is expected to set the flag along with the address, also where the
// address is the usual 888.
Options PortOptions(std::int32_t port) {
    Options options;
    options.port_address = port;
    options.port_given = true;
    return options;
}

// Shared by the rows that spell the same two options long, short, bundled as -jq, and before,
// between or after the command's words.
Options JsonQuietOptions() {
    Options options;
    options.json = true;
    options.quiet = true;
    return options;
}

// The row that expects this gives its values in both long forms, as a following word and after
// '=', with one option behind the command.
Options RemoteOptions() {
    Options options;
    options.url = "https://bench-07.lab:8443";
    options.token_file = "/etc/pdudaemon/tarnwick-token";
    options.ca_file = "ca.pem";
    return options;
}

// The command line counts in seconds and the option in milliseconds: "2.5" becomes 2500 and "0.5"
// becomes 500. A wait of 0 is a value given, not an option left out.
Options WaitOptions(milliseconds wait) {
    Options options;
    options.wait = wait;
    return options;
}

class GoodCommandLineTest : public ::testing::TestWithParam<GoodLine> {};

TEST_P(GoodCommandLineTest, ReadsTheOptionsAndTheCommand) {
    const Invocation invocation = ctl::ParseCommandLine(Words(GetParam().words), {});
    // This must be an ASSERT: after a failed parse the comparisons below would only add noise to
    // the error printed here.
    ASSERT_EQ(invocation.action, Invocation::Action::kRun) << invocation.error;
    EXPECT_EQ(invocation.options, GetParam().options);
    EXPECT_EQ(invocation.command, GetParam().command);
    EXPECT_EQ(invocation.program, GetParam().program);
}

// Relay N is bit N-1 of a mask, so "on 1 3" gives 0b101 and "off 8" gives 0b1000'0000. The three
// ports are $378 = 888, $278 = 632 and $3BC = 956, and each spelling of one must come out as the
// same number. For a hold the first "--" after its words ends ctl's part; a later "--" belongs to
// the program, as in the last row.
INSTANTIATE_TEST_SUITE_P(
    Lines, GoodCommandLineTest,
    ::testing::Values(
        GoodLine{{"status"}, {}, ReadStatus{}},
        GoodLine{{"--port", "$278", "status"}, PortOptions(632), ReadStatus{}},
        GoodLine{{"--port=0x3BC", "status"}, PortOptions(956), ReadStatus{}},
        GoodLine{{"--port=$278", "status"}, PortOptions(632), ReadStatus{}},
        GoodLine{{"--port", "888", "status"}, PortOptions(888), ReadStatus{}},
        GoodLine{{"-p", "0x278", "status"}, PortOptions(632), ReadStatus{}},
        GoodLine{{"-p0x3BC", "status"}, PortOptions(956), ReadStatus{}},
        GoodLine{{"--url", "https://bench-07.lab:8443",
                  "--token-file=/etc/pdudaemon/tarnwick-token", "status", "--cacert", "ca.pem"},
                 RemoteOptions(),
                 ReadStatus{}},
        GoodLine{{"--json", "--quiet", "on", "1", "3"},
                 JsonQuietOptions(),
                 SwitchRelays{RelaySwitch::kOn, 0b101}},
        GoodLine{
            {"-jq", "on", "1", "3"}, JsonQuietOptions(), SwitchRelays{RelaySwitch::kOn, 0b101}},
        // Options may follow the command, as most tools allow.
        GoodLine{{"on", "1", "--quiet", "3", "--json"},
                 JsonQuietOptions(),
                 SwitchRelays{RelaySwitch::kOn, 0b101}},
        GoodLine{{"on", "1", "-q", "3", "-j"},
                 JsonQuietOptions(),
                 SwitchRelays{RelaySwitch::kOn, 0b101}},
        GoodLine{{"off", "8"}, {}, SwitchRelays{RelaySwitch::kOff, 0b1000'0000}},
        // A relay named twice is one relay: toggled once.
        GoodLine{{"toggle", "3", "3"}, {}, SwitchRelays{RelaySwitch::kToggle, 0b100}},
        GoodLine{{"set", "$A5"}, {}, SetByte{0xA5}}, GoodLine{{"set", "0xa5"}, {}, SetByte{0xA5}},
        GoodLine{{"set", "165"}, {}, SetByte{0xA5}}, GoodLine{{"all", "on"}, {}, SwitchAll{true}},
        GoodLine{{"all", "off"}, {}, SwitchAll{false}},
        GoodLine{{"pulse", "1", "3s"}, {}, PulseRelay{1, milliseconds(3000)}},
        GoodLine{{"--wait", "2.5", "pulse", "8", "500ms"},
                 WaitOptions(milliseconds(2500)),
                 PulseRelay{8, milliseconds(500)}},
        GoodLine{{"pulse", "-w", "0.5", "3", "1.5s"},
                 WaitOptions(milliseconds(500)),
                 PulseRelay{3, milliseconds(1500)}},
        GoodLine{{"--wait=0", "status"}, WaitOptions(milliseconds(0)), ReadStatus{}},
        GoodLine{{"--", "on", "1"}, {}, SwitchRelays{RelaySwitch::kOn, 0b1}},
        GoodLine{{"hold", "2", "on", "--", "make", "flash"},
                 {},
                 relayops::HoldRelays{0b10, true, std::nullopt},
                 {"make", "flash"}},
        // After the hold's `--` every word is the command's, options too.
        GoodLine{{"-q", "hold", "1,2", "off", "-j", "--", "sh", "-c", "exit 3", "--json"},
                 JsonQuietOptions(),
                 relayops::HoldRelays{0b11, false, std::nullopt},
                 {"sh", "-c", "exit 3", "--json"}},
        GoodLine{{"--", "hold", "3", "on", "--", "--help", "--"},
                 {},
                 relayops::HoldRelays{0b100, true, std::nullopt},
                 {"--help", "--"}}));

// getopt keeps its state between calls; a parse that stopped inside a word
// must not leave the rest of that word for the next one to read.
TEST(CommandLineTest, AParseStoppedInsideAWordLeavesNothingForTheNext) {
    // The parse stops at the unknown -x with the j of the same word still unread.
    ASSERT_EQ(ctl::ParseCommandLine(Words({"-xj", "status"}), {}).action,
              Invocation::Action::kUsageError);

    const Invocation invocation = ctl::ParseCommandLine(Words({"--quiet", "status"}), {});
    ASSERT_EQ(invocation.action, Invocation::Action::kRun) << invocation.error;
    // If that j leaked into the second parse, json would be set there as well and the comparison
    // would fail.
    Options quiet;
    quiet.quiet = true;
    EXPECT_EQ(invocation.options, quiet);
}

// The names are indexed from 0 and the relays numbered from 1, so names[2] belongs to relay 3 and
// names[4] to relay 5.
relayops::BoardProfile BenchProfile() {
    relayops::BoardProfile profile;
    profile.names[2] = "Bench PSU";
    profile.names[4] = "Lamp";
    return profile;
}

// A line parsed against BenchProfile; the options are left out because these rows set none.
struct NamedLine {
    std::vector<std::string> words;
    Command command;
};

std::ostream& operator<<(std::ostream& out, const NamedLine& line) {
    return out << "[" << Joined(line.words) << "]";
}

class NamedRelayTest : public ::testing::TestWithParam<NamedLine> {};

TEST_P(NamedRelayTest, TakesARelaysNameInAnyCaseWhereItsNumberGoes) {
    const Invocation invocation = ctl::ParseCommandLine(Words(GetParam().words), BenchProfile());
    ASSERT_EQ(invocation.action, Invocation::Action::kRun) << invocation.error;
    EXPECT_EQ(invocation.command, GetParam().command);
}

// In the second row "bench psu" is bit 2, "LAMP" bit 4 and "1" bit 0, which together make 0b10101.
// A name with a blank in it is one word here, as it would be after a shell took its quotes off.
INSTANTIATE_TEST_SUITE_P(
    Lines, NamedRelayTest,
    ::testing::Values(
        NamedLine{{"on", "Bench PSU"}, SwitchRelays{RelaySwitch::kOn, 0b100}},
        NamedLine{{"off", "bench psu", "LAMP", "1"}, SwitchRelays{RelaySwitch::kOff, 0b10101}},
        // A relay by its number and by its name is still one relay.
        NamedLine{{"toggle", "3", "BENCH PSU"}, SwitchRelays{RelaySwitch::kToggle, 0b100}},
        NamedLine{{"pulse", "lamp", "2s"}, PulseRelay{5, milliseconds(2000)}}));

// A profile with names lengthens the usual message by a list of them, each with its relay number.
// The list also follows a bad number such as 9, not just a bad name.
TEST(NamedRelayTest, AWordThatIsNoRelayIsAUsageErrorListingTheNames) {
    // The empty second member is the error text: this profile was read without trouble.
    const relayops::BoardProfileResult profile{BenchProfile(), {}};
    // The bad word stands last, in the middle and after a good relay, and the message must quote
    // that word alone. Part of a name is not enough: "psu" does not stand for "Bench PSU".
    const struct {
        std::vector<std::string> words;
        std::string bad_word;
    } cases[] = {{{"on", "1", "psu"}, "psu"}, {{"pulse", "psu", "1s"}, "psu"}, {{"off", "9"}, "9"}};
    for (const auto& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        const std::vector<std::string_view> words = Words(c.words);

        EXPECT_EQ(ctl::RunCtl(words, profile, out, err), ctl::kExitUsage) << Joined(c.words);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "tarnwick-ctl: relays are numbered 1 to 8, not '" + c.bad_word +
                                 "'; the profile names 'Bench PSU' (3), 'Lamp' (5)\n"
                                 "Try 'tarnwick-ctl --help'.\n")
            << Joined(c.words);
    }
}

// The profile was read before the command line; when it is wrong, that is
// the one error told, even where the command line is wrong too.
TEST(CtlProgramTest, AWrongProfileEndsEveryCommandButHelpAndVersion) {
    // The profile half is left empty because the error is what RunCtl has to act on.
    const relayops::BoardProfileResult wrong{
        {}, "/etc/tarnwick/board.conf line 4: 'relay.9': relays are numbered 1 to 8"};
    // Just the first list spells out its type. The loop takes its element type from that one,
    // since nothing can be deduced from a bare braced list, so the first entry must keep its type
    // when the rows are reordered.
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"status"}, {"on", "psu"}, {"on", "9"}}) {
        std::ostringstream out;
        std::ostringstream err;
        const std::vector<std::string_view> words = Words(line);

        EXPECT_EQ(ctl::RunCtl(words, wrong, out, err), ctl::kExitConfiguration) << Joined(line);
        EXPECT_EQ(out.str(), "");
        // No "Try --help" line follows, unlike after a usage error. For "on psu" and "on 9" this
        // also shows that the bad relay goes unmentioned.
        EXPECT_EQ(err.str(), "tarnwick-ctl: " + wrong.error + "\n") << Joined(line);
    }
    // In the second line "psu" is no relay and stands before --version, yet the version is still
    // printed. A bad option in that place is different: "--port 1 --help" is a usage error in the
    // table above.
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"--help"}, {"on", "psu", "--version"}}) {
        std::ostringstream out;
        std::ostringstream err;
        const std::vector<std::string_view> words = Words(line);

        EXPECT_EQ(ctl::RunCtl(words, wrong, out, err), ctl::kExitDone) << Joined(line);
        EXPECT_NE(out.str(), "");
        EXPECT_EQ(err.str(), "");
    }
}

// A line of which just the action is compared; its command and options are of no interest once
// help or version is asked for.
struct OnlyLine {
    std::vector<std::string> words;
    Invocation::Action action;
};

std::ostream& operator<<(std::ostream& out, const OnlyLine& line) {
    return out << "[" << Joined(line.words) << "]";
}

class HelpAndVersionTest : public ::testing::TestWithParam<OnlyLine> {};

TEST_P(HelpAndVersionTest, WinOverWhateverFollows) {
    EXPECT_EQ(ctl::ParseCommandLine(Words(GetParam().words), {}).action, GetParam().action);
}

// Here -h also counts inside a bundle, as in "-jh", and words that would otherwise be errors, such
// as relay 9 or "frob", are passed over.
INSTANTIATE_TEST_SUITE_P(
    Lines, HelpAndVersionTest,
    ::testing::Values(OnlyLine{{"--help"}, Invocation::Action::kHelp},
                      OnlyLine{{"-h"}, Invocation::Action::kHelp},
                      OnlyLine{{"-jh", "on", "9"}, Invocation::Action::kHelp},
                      OnlyLine{{"status", "--help"}, Invocation::Action::kHelp},
                      OnlyLine{{"--help", "on", "9"}, Invocation::Action::kHelp},
                      OnlyLine{{"--version", "frob"}, Invocation::Action::kVersion},
                      OnlyLine{{"on", "1", "-V"}, Invocation::Action::kVersion}));

TEST(CtlProgramTest, HelpGoesToStdoutWithEveryCommandAndItsExample) {
    std::ostringstream out;
    std::ostringstream err;
    // The views point at string literals, which live as long as the program, so no strings need to
    // be kept beside them.
    const std::vector<std::string_view> words = {"--help"};

    EXPECT_EQ(ctl::RunCtl(words, {}, out, err), ctl::kExitDone);
    EXPECT_EQ(err.str(), "");
    for (const relayops::Verb& verb : relayops::Verbs()) {
        if (!verb.ctl_words) {
            // The search covers the whole text, so the name of a verb that is not ctl's may not
            // turn up in the help even as part of a longer word.
            EXPECT_EQ(out.str().find(std::string(verb.name)), std::string::npos) << verb.name;
            continue;
        }
        // ctl runs the hold's command; its lease is for other clients.
        const std::string synopsis =
            verb.name == "hold" ? ctl::kHoldSynopsis : relayops::Synopsis(verb);
        // The synopsis must follow a two-space indent and end at a blank or a line end, so a
        // mention inside running text or the start of a longer word does not count.
        EXPECT_TRUE(out.str().find("  " + synopsis + " ") != std::string::npos ||
                    out.str().find("  " + synopsis + "\n") != std::string::npos)
            << verb.name;
        EXPECT_NE(out.str().find("e.g. " + std::string(verb.example) + "\n"), std::string::npos)
            << verb.name;
        // Every example must itself be a good command line.
        std::vector<std::string> example_words;
        // Splitting at blanks is all that happens; quotes are not taken off as a shell would. An
        // example that needs quoting would reach the parser with its quotes on.
        std::istringstream example{std::string(verb.example)};
        for (std::string word; example >> word;) {
            example_words.push_back(word);
        }
        // The example starts with the program's name, which ParseCommandLine does not expect among
        // its words. An empty example would leave nothing to erase, so each of ctl's verbs needs
        // one.
        example_words.erase(example_words.begin());
        // Parsed against an empty profile, so an example has to give its relays by number.
        const Invocation::Action action = ctl::ParseCommandLine(Words(example_words), {}).action;
        // Watching is an action apart from running a command, so either one counts as a good line.
        EXPECT_TRUE(action == Invocation::Action::kRun || action == Invocation::Action::kWatch)
            << verb.example;
    }
}

// What the help shows is pasted into shells, where an unquoted $378 would
// lose its $3 to an empty parameter.
TEST(CtlProgramTest, HelpQuotesEveryDollarForm) {
    const std::string help = ctl::HelpText();
    // The byte's and the port's $ forms are what the help must show quoted;
    // a help without them would leave the loop below nothing to check.
    for (const std::string_view form : {"'$A5'", "'$278'"}) {
        EXPECT_NE(help.find(form), std::string::npos) << form;
    }
    // Each search starts one past the last hit, so the loop visits each dollar sign once and ends
    // at npos.
    for (std::size_t dollar = help.find('$'); dollar != std::string::npos;
         dollar = help.find('$', dollar + 1)) {
        // The start of the line is wanted for the failure message. On the text's first line rfind
        // returns npos, and adding 1 wraps that round to 0, which is the right start.
        const std::size_t line = help.rfind('\n', dollar) + 1;
        // The quote must stand directly before the dollar sign; one further left, as in '--port
        // $278', would fail.
        EXPECT_EQ(help[dollar - 1], '\'') << help.substr(line, help.find('\n', dollar) - line);
    }
}

TEST(CtlProgramTest, VersionIsNameAndProjectVersion) {
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string_view> words = {"--version"};

    EXPECT_EQ(ctl::RunCtl(words, {}, out, err), ctl::kExitDone);
    // The version is joined to its neighbours by the compiler, so the build must define
    // TARNWICK_VERSION as a quoted string.
    EXPECT_EQ(out.str(), "tarnwick-ctl " TARNWICK_VERSION "\n");
    EXPECT_EQ(err.str(), "");
}

}  // namespace

namespace {

// A login for nothing is a mistake to tell, not one to pass over.
TEST(CtlProgramTest, ALoginWithoutAUrlIsAUsageError) {
    // The error is for a login with no URL at all. The test runs with the caller's environment,
    // where this variable may supply one, so it is skipped there and not failed.
    if (std::getenv("TARNWICK_URL") != nullptr) {
        GTEST_SKIP() << "TARNWICK_URL is set";
    }
    for (const std::vector<std::string>& line :
         {std::vector<std::string>{"--token-file", "token", "status"},
          {"--cacert", "ca.pem", "on", "1"}}) {
        std::ostringstream out;
        std::ostringstream err;
        const std::vector<std::string_view> words = Words(line);
        EXPECT_EQ(ctl::RunCtl(words, {}, out, err), ctl::kExitUsage) << Joined(line);
        // Just the advice is looked for, so the rest of the message may be reworded without
        // touching this test.
        EXPECT_NE(err.str().find("go with '--url URL'"), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
}

}  // namespace
