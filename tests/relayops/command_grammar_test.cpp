/*
 * Checks that a relay command reads to the same result from ctl's words and from a JSON object,
 * and that writing it back gives the same text. Small helpers wrap a name list in a board profile
 * and parse either form; tables of cases hold the expected verb, command and error. A parse yields
 * a verb with an empty error, or an error with neither verb nor command; watch has a verb but no
 * command. The last test calls the resolver directly, to pin down which words and JSON values
 * count as a relay.
 */
#include "relayops/command_grammar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "relayops/command_object.h"
#include "relayops/command_words.h"
#include "relayops/relay_resolver.h"

namespace {

using relayops::Command;
using relayops::RelaySwitch;
using std::chrono::milliseconds;

const relayops::RelayNames kNoNames{};
// Index 0 is relay 1, so the names belong to relays 1, 3 and 8. An empty entry marks a relay
// without a name.
const relayops::RelayNames kBenchNames = {"PSU", "", "Bench lamp", "", "", "", "", "Fan"};

// Cuts at single spaces: "on 1 3" gives "on", "1" and "3", and an empty string gives an empty
// list. The views point into `words`, so the caller's string must outlive the result. Two spaces
// in a row would give an empty word between them.
std::vector<std::string_view> Split(const std::string& words) {
    std::vector<std::string_view> split;
    for (std::size_t start = 0; start < words.size();) {
        // Without a further space, find returns npos; min turns that into the end of the string,
        // so the last word is kept and the loop ends.
        const std::size_t end = std::min(words.find(' ', start), words.size());
        split.push_back(std::string_view(words).substr(start, end - start));
        start = end + 1;
    }
    return split;
}

relayops::BoardProfile ProfileNaming(const relayops::RelayNames& names) {
    relayops::BoardProfile profile;
    profile.names = names;
    return profile;
}

relayops::ParsedCommand FromWords(const std::string& words, const relayops::RelayNames& names) {
    const std::vector<std::string_view> split = Split(words);
    return relayops::ParseCommandWords(split, ProfileNaming(names));
}

// Malformed JSON would throw from json::parse before the grammar sees it, so the cases here must
// be well-formed text.
relayops::ParsedCommand FromObject(const std::string& json, const relayops::RelayNames& names) {
    return relayops::ParseCommandObject(nlohmann::json::parse(json), ProfileNaming(names));
}

// One verb as each form writes it; `command` is nullopt for watch.
struct VerbCase {
    std::string verb;
    std::string words;  // empty: ctl takes no words for it
    // Compared character by character with what dump() writes, so the key order and the absence of
    // spaces matter here.
    std::string object;
    std::optional<Command> command;
};

// Most commands carry a mask in which relay N is bit N-1: "on 1 3" is 0x01 | 0x04 = 0x05, and
// "toggle 2 7" is 0x02 | 0x40 = 0x42. PulseRelay and EndPulse carry the relay number itself.
// Durations are written in milliseconds, since the same text must come back when the command is
// written.
const VerbCase kVerbCases[] = {
    {"status", "status", R"({"command":"status"})", relayops::ReadStatus{}},
    {"on", "on 1 3", R"({"command":"on","relays":[1,3]})",
     relayops::SwitchRelays{RelaySwitch::kOn, 0x05}},
    {"off", "off 8", R"({"command":"off","relays":[8]})",
     relayops::SwitchRelays{RelaySwitch::kOff, 0x80}},
    {"toggle", "toggle 2 7", R"({"command":"toggle","relays":[2,7]})",
     relayops::SwitchRelays{RelaySwitch::kToggle, 0x42}},
    {"set", "set 165", R"({"command":"set","byte":165})", relayops::SetByte{0xA5}},
    {"all", "all on", R"({"command":"all","on":true})", relayops::SwitchAll{true}},
    {"all", "all off", R"({"command":"all","on":false})", relayops::SwitchAll{false}},
    {"pulse", "pulse 3 1500ms", R"({"command":"pulse","relay":3,"ms":1500})",
     relayops::PulseRelay{3, milliseconds(1500)}},
    {"end-pulse", "", R"({"command":"end-pulse","relay":8})", relayops::EndPulse{8}},
    {"cycle", "cycle 2 10000ms", R"({"command":"cycle","relay":[2],"ms":10000})",
     relayops::CycleRelays{0x02, milliseconds(10000)}},
    {"cycle", "cycle 1,2", R"({"command":"cycle","relay":[1,2]})",
     relayops::CycleRelays{0x03, std::nullopt}},
    {"hold", "hold 2 on", R"({"command":"hold","relay":[2],"on":true})",
     relayops::HoldRelays{0x02, true, std::nullopt}},
    {"hold", "hold 3 off 30000ms", R"({"command":"hold","relay":[3],"on":false,"lease_ms":30000})",
     relayops::HoldRelays{0x04, false, milliseconds(30000)}},
    {"release", "", R"({"command":"release","relay":[5]})", relayops::ReleaseRelays{0x10}},
    {"lock", "lock 4 pump out for repair",
     R"({"command":"lock","relay":[4],"reason":"pump out for repair"})",
     relayops::LockRelays{0x08, "pump out for repair"}},
    {"unlock", "unlock 4", R"({"command":"unlock","relay":[4]})", relayops::UnlockRelays{0x08}},
    {"watch", "watch", R"({"command":"watch"})", std::nullopt},
};

TEST(CommandGrammar, EveryVerbReadsAndWritesTheSameInWordsAndInJson) {
    for (const VerbCase& c : kVerbCases) {
        SCOPED_TRACE(c.object);
        const relayops::ParsedCommand object = FromObject(c.object, kNoNames);
        // An assertion rather than an expectation, because the next lines dereference object.verb,
        // which is null after a refusal.
        ASSERT_EQ(object.error, "");
        EXPECT_EQ(object.verb->name, c.verb);
        EXPECT_EQ(object.command, c.command);
        // The verb's own flag must agree with the table: end-pulse and release have no words here,
        // so ctl_words must be false for them.
        EXPECT_EQ(object.verb->ctl_words, !c.words.empty());
        if (!c.words.empty()) {
            const relayops::ParsedCommand words = FromWords(c.words, kNoNames);
            ASSERT_EQ(words.error, "");
            // Compares pointers: both parsers must hand out the same entry of the verb table, not
            // merely verbs with equal names.
            EXPECT_EQ(words.verb, object.verb);
            EXPECT_EQ(words.command, c.command);
        }
        if (c.command) {
            // What the log and the socket's client write is what was read.
            EXPECT_EQ(relayops::CommandObject(*c.command).dump(), c.object);
            EXPECT_EQ(relayops::VerbOf(*c.command).verb, object.verb);
            if (!c.words.empty()) {
                EXPECT_EQ(relayops::CommandWords(*c.command), c.words);
            }
        } else {
            // watch has no Command to write from, so its object is built from the verb with no
            // arguments.
            EXPECT_EQ(relayops::VerbObject(*object.verb, {}).dump(), c.object);
        }
    }
    // A row without a case here would go unchecked.
    for (const relayops::Verb& verb : relayops::Verbs()) {
        // Searches the other way round, from the verb table to the cases. A verb added to Verbs()
        // alone fails here and prints its name.
        EXPECT_TRUE(std::any_of(std::begin(kVerbCases), std::end(kVerbCases),
                                [&](const VerbCase& c) { return c.verb == verb.name; }))
            << verb.name;
    }
}

// The end-pulse words are no ctl command, but the log writes them.
TEST(CommandGrammar, TheLogsWordsNameEveryCommand) {
    EXPECT_EQ(relayops::CommandWords(relayops::EndPulse{4}), "end-pulse 4");
    // Three seconds come out as 3000ms: the unit the duration was given in does not survive into
    // the text.
    EXPECT_EQ(relayops::CommandWords(relayops::PulseRelay{2, std::chrono::seconds(3)}),
              "pulse 2 3000ms");
    EXPECT_EQ(relayops::CommandWords(relayops::SwitchRelays{RelaySwitch::kOn, 0xFF}),
              "on 1 2 3 4 5 6 7 8");
}

// Covers the different argument shapes: none, a list of relays, a byte, on or off, and a relay
// with a duration.
TEST(CommandGrammar, TheSynopsisShowsEachArgument) {
    const struct {
        std::string_view verb;
        std::string synopsis;
    } cases[] = {{"status", "status"},          {"on", "on N..."},
                 {"set", "set BYTE"},           {"all", "all on|off"},
                 {"pulse", "pulse N DURATION"}, {"end-pulse", "end-pulse N"}};
    for (const auto& c : cases) {
        // Stops the test on an unknown verb, as the next line dereferences the pointer.
        ASSERT_NE(relayops::FindVerb(c.verb), nullptr) << c.verb;
        EXPECT_EQ(relayops::Synopsis(*relayops::FindVerb(c.verb)), c.synopsis);
    }
}

// Words, or a JSON object: ctl hands over words as the shell split them, so
// a name may hold a space.
struct Form {
    // Views of string literals in the tables here, so nothing has to own the characters.
    std::vector<std::string_view> words;
    // Empty selects the words; otherwise the words are ignored by Parse.
    std::string object;
};

// The words go to the parser already split, without Split, which would break "bench LAMP" into two
// arguments.
relayops::ParsedCommand Parse(const Form& form, const relayops::RelayNames& names) {
    return form.object.empty() ? relayops::ParseCommandWords(form.words, ProfileNaming(names))
                               : FromObject(form.object, names);
}

// Labels a failing case. The brackets make an empty word or an inner space visible: "pulse", "",
// "1s" shows as [pulse][][1s].
std::string Shown(const Form& form) {
    std::string shown = form.object;
    for (const std::string_view word : form.words) {
        shown += "[" + std::string(word) + "]";
    }
    return shown;
}

struct NamedCase {
    Form form;
    Command command;
};

// Names match without regard to case and mix freely with numbers: psu, FAN and 2 give 0x01 | 0x80
// | 0x02 = 0x83. A relay given twice, as 1 and as Psu, sets its one bit once, so a toggle is not
// undone by the repetition.
TEST(CommandGrammar, ARelayGoesByItsNameWhereverItsNumberGoes) {
    const NamedCase cases[] = {
        {{{"on", "psu", "FAN", "2"}, ""}, relayops::SwitchRelays{RelaySwitch::kOn, 0x83}},
        {{{"pulse", "bench LAMP", "2s"}, ""}, relayops::PulseRelay{3, milliseconds(2000)}},
        // By number and by name it is still one relay.
        {{{"toggle", "1", "Psu"}, ""}, relayops::SwitchRelays{RelaySwitch::kToggle, 0x01}},
        {{{}, R"({"command":"on","relays":["psu",2,"FAN"]})"},
         relayops::SwitchRelays{RelaySwitch::kOn, 0x83}},
        {{{}, R"({"command":"off","relays":[1,"PSU"]})"},
         relayops::SwitchRelays{RelaySwitch::kOff, 0x01}},
        {{{}, R"({"command":"pulse","relay":"bench lamp","ms":500})"},
         relayops::PulseRelay{3, milliseconds(500)}},
        {{{}, R"({"command":"end-pulse","relay":"Fan"})"}, relayops::EndPulse{8}},
    };
    for (const NamedCase& c : cases) {
        const relayops::ParsedCommand parsed = Parse(c.form, kBenchNames);
        ASSERT_EQ(parsed.error, "") << Shown(c.form);
        EXPECT_EQ(parsed.command, c.command) << Shown(c.form);
    }
}

struct RefusedCase {
    Form form;
    // Points at one of the two constant lists above and is dereferenced without a check, so it
    // must not be null.
    const relayops::RelayNames* names;
    std::string error;
};

// The error quotes the refused value and then lists the named relays with their numbers; with no
// names in the profile that list is left out. Words are quoted with single quotes, JSON values as
// JSON. For a list, the message shows the whole list and then the element that is no relay.
TEST(CommandGrammar, WhatNamesNoRelayIsRefusedWithTheNamesThereAre) {
    const std::string relays = R"("relays" must be a list of relay numbers 1 to 8, such as [1,3])";
    const std::string relay = R"("relay" must be a relay number, 1 to 8)";
    // Begins with its own separator, so it can follow either JSON message directly; in the list
    // messages it stands inside the closing parenthesis.
    const std::string named = R"(; the profile names "PSU" (1), "Bench lamp" (3), "Fan" (8))";
    const RefusedCase cases[] = {
        {{{"on", "lamp"}, ""},
         &kBenchNames,
         "relays are numbered 1 to 8, not 'lamp'; the profile names 'PSU' (1), "
         "'Bench lamp' (3), 'Fan' (8)"},
        // A relay without a name is not named by the empty word.
        {{{"pulse", "", "1s"}, ""},
         &kBenchNames,
         "relays are numbered 1 to 8, not ''; the profile names 'PSU' (1), "
         "'Bench lamp' (3), 'Fan' (8)"},
        {{{"on", "psu"}, ""}, &kNoNames, "relays are numbered 1 to 8, not 'psu'"},
        {{{}, R"({"command":"on","relays":[1,"Lamp"]})"},
         &kBenchNames,
         relays + R"(, not a list holding [1,"Lamp"] ("Lamp" is no relay)" + named + ")"},
        {{{}, R"({"command":"on","relays":[9]})"},
         &kBenchNames,
         relays + ", not a list holding [9] (9 is no relay" + named + ")"},
        {{{}, R"({"command":"on","relays":["psu"]})"},
         &kNoNames,
         relays + R"(, not a list holding ["psu"] (a string is no relay))"},
        {{{}, R"({"command":"pulse","relay":"","ms":5})"},
         &kBenchNames,
         relay + R"(, not "")" + named},
        // Digits in a string are no name: the client must send the number.
        {{{}, R"({"command":"end-pulse","relay":"3"})"},
         &kBenchNames,
         relay + R"(, not "3")" + named},
        {{{}, R"({"command":"end-pulse","relay":"PSU "})"},
         &kBenchNames,
         relay + R"(, not "PSU ")" + named},
        {{{}, R"({"command":"pulse","relay":0,"ms":5})"}, &kBenchNames, relay + ", not 0" + named},
        {{{}, R"({"command":"pulse","relay":true,"ms":5})"}, &kNoNames, relay + ", not a boolean"},
    };
    for (const RefusedCase& c : cases) {
        const relayops::ParsedCommand parsed = Parse(c.form, *c.names);
        // The verb is null even where its word was valid and only the relay was wrong, so callers
        // cannot use it to tell what was attempted.
        EXPECT_EQ(parsed.verb, nullptr) << Shown(c.form);
        EXPECT_EQ(parsed.command, std::nullopt) << Shown(c.form);
        EXPECT_EQ(parsed.error, c.error) << Shown(c.form);
    }
}

// Matching is exact apart from case: "Fan " with a trailing space and "01" with a leading zero are
// no relay, and the empty word does not match the unnamed relays. The result is the relay number
// from 1 to 8, not an index or a mask.
TEST(RelayResolver, ANumberOrANameAsWordAndAsJson) {
    const struct {
        std::string_view word;
        std::optional<int> relay;
    } words[] = {{"1", 1},
                 {"8", 8},
                 {"0", std::nullopt},
                 {"9", std::nullopt},
                 {"psu", 1},
                 {"FAN", 8},
                 {"", std::nullopt},
                 {"Fan ", std::nullopt},
                 {"Bench lamp", 3},
                 {"01", std::nullopt}};
    for (const auto& c : words) {
        EXPECT_EQ(relayops::ResolveRelay(c.word, kBenchNames), c.relay) << c.word;
    }
    // JSON is stricter about types: 1.0 is not an integer and "1" is a string, so both are
    // refused. The two huge numbers guard against narrowing: 18446744073709551617 is 2^64 + 1 and
    // would wrap to 1 in 64 bits, while 18446744073709551615 is 2^64 - 1 and would turn into -1 if
    // read as signed.
    const struct {
        std::string json;
        std::optional<int> relay;
    } values[] = {{"1", 1},
                  {"8", 8},
                  {"\"fan\"", 8},
                  {"1.0", std::nullopt},
                  {"\"1\"", std::nullopt},
                  {"\"\"", std::nullopt},
                  {"-1", std::nullopt},
                  {"18446744073709551617", std::nullopt},
                  {"18446744073709551615", std::nullopt},
                  {"null", std::nullopt},
                  {"[1]", std::nullopt}};
    for (const auto& c : values) {
        EXPECT_EQ(relayops::ResolveRelay(nlohmann::json::parse(c.json), kBenchNames), c.relay)
            << c.json;
    }
}

}  // namespace
