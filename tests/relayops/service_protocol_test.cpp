/*
 * Pins down the line protocol between the service and its clients, in both directions. Request
 * lines, typed by hand or built by CommandRequestLine and WatchRequestLine, go through
 * ParseServiceRequest, which gives either a request or an error text, with the id kept beside a
 * refusal. Reply lines from AnswerLine, ErrorLine and the event writers go through
 * ParseServiceLine, which gives no value for what it can't accept. Much of the checking is a round
 * trip, so a writer and its reader have to change together. The error texts are compared word for
 * word, which makes their wording part of what is tested.
 */
#include "protocol/service_protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8_text.h"
#include "relayops/relay_status.h"

namespace {

using protocol::ServiceLine;
using protocol::ServiceRequest;
using relayops::Command;
using relayops::RelaySwitch;
using std::chrono::milliseconds;

// With no profile names a relay can be given by number only, which is why the string "1" is
// refused below and the errors carry no list of names.
const relayops::BoardProfile kNoNames{};

// Checks the newline that ends a written line and strips it before the line goes to a parser. The
// check isn't fatal: without a newline the last character is dropped all the same, and a parse
// failure after that may be only a consequence.
std::string WithoutNewline(std::string line) {
    EXPECT_TRUE(line.ends_with('\n')) << line;
    line.pop_back();
    return line;
}

// The id is held as JSON text, not as a decoded value: the string a-1 keeps its quotes, and an
// object keeps its braces. Empty text means that the request had no id.
struct GoodCase {
    std::string line;
    ServiceRequest::Kind kind;
    Command command;
    std::string id_json;
};

TEST(ServiceRequest, GoodLinesBecomeTheirCommand) {
    using Kind = ServiceRequest::Kind;
    // Relay lists are expected as masks: [1,3] is 0x01 | 0x04 = 0x05, and [8] is 0x80. The byte
    // and the pulse length appear at both ends of their ranges, 0 and 255, 1 and 3600000, so a
    // limit that is off by one shows here or among the refused lines.
    const GoodCase cases[] = {
        {R"({"command":"status"})", Kind::kCommand, relayops::ReadStatus{}, ""},
        {R"({"command":"on","relays":[1,3]})", Kind::kCommand,
         relayops::SwitchRelays{RelaySwitch::kOn, 0x05}, ""},
        {R"({"command":"off","relays":[8]})", Kind::kCommand,
         relayops::SwitchRelays{RelaySwitch::kOff, 0x80}, ""},
        // A relay named twice is one relay, as on ctl's command line.
        {R"({"command":"toggle","relays":[2,2]})", Kind::kCommand,
         relayops::SwitchRelays{RelaySwitch::kToggle, 0x02}, ""},
        {R"({"command":"set","byte":0})", Kind::kCommand, relayops::SetByte{0}, ""},
        {R"({"command":"set","byte":255})", Kind::kCommand, relayops::SetByte{255}, ""},
        {R"({"command":"all","on":true})", Kind::kCommand, relayops::SwitchAll{true}, ""},
        {R"({"command":"all","on":false})", Kind::kCommand, relayops::SwitchAll{false}, ""},
        {R"({"command":"pulse","relay":3,"ms":1})", Kind::kCommand,
         relayops::PulseRelay{3, milliseconds(1)}, ""},
        {R"({"command":"pulse","relay":1,"ms":3600000})", Kind::kCommand,
         relayops::PulseRelay{1, milliseconds(3'600'000)}, ""},
        {R"({"command":"end-pulse","relay":8})", Kind::kCommand, relayops::EndPulse{8}, ""},
        {R"({"command":"watch"})", Kind::kWatch, relayops::ReadStatus{}, ""},
        {R"({"id":"a-1","command":"status"})", Kind::kCommand, relayops::ReadStatus{}, R"("a-1")"},
        {R"({"command":"watch","id":{"n":[1,2]}})", Kind::kWatch, relayops::ReadStatus{},
         R"({"n":[1,2]})"},
        // What socat's crlf option and a hand-typed line bring.
        {" { \"command\" : \"status\" }\r", Kind::kCommand, relayops::ReadStatus{}, ""},
        // An HTTP body as a client's JSON library writes it.
        {"{\n  \"command\": \"set\",\n  \"byte\": 7\n}\n", Kind::kCommand, relayops::SetByte{7},
         ""},
    };
    for (const GoodCase& c : cases) {
        const protocol::ServiceRequestResult result =
            protocol::ParseServiceRequest(c.line, kNoNames);
        // Fatal, because the checks after it read through the optional. The first line refused by
        // mistake therefore ends the test, and the cases after it don't run.
        ASSERT_TRUE(result.request.has_value()) << c.line << ": " << result.error;
        EXPECT_EQ(result.request->kind, c.kind) << c.line;
        // A watch request is told by its kind alone. The ReadStatus in those rows only fills the
        // field and is not compared.
        if (c.kind == Kind::kCommand) {
            EXPECT_EQ(result.request->command, c.command) << c.line;
        }
        EXPECT_EQ(result.request->id_json, c.id_json) << c.line;
    }
}

// The socket and the HTTP API read relays by their profile names too.
TEST(ServiceRequest, ARelayMayGoByItsProfileName) {
    // Entry i names relay i + 1, and an empty entry leaves its relay without a name. So PSU is
    // relay 1 and Fan is relay 8.
    relayops::BoardProfile names;
    names.names = {"PSU", "", "", "", "", "", "", "Fan"};
    const protocol::ServiceRequestResult named =
        protocol::ParseServiceRequest(R"({"id":4,"command":"on","relays":["fan","PSU"]})", names);
    ASSERT_TRUE(named.request.has_value()) << named.error;
    // The name "fan" has to match "Fan" in spite of its case. The mask is 0x80 for relay 8 plus
    // 0x01 for relay 1, whatever order the request lists them in.
    EXPECT_EQ(named.request->command, Command(relayops::SwitchRelays{RelaySwitch::kOn, 0x81}));
    EXPECT_EQ(named.request->id_json, "4");
    const protocol::ServiceRequestResult unknown =
        protocol::ParseServiceRequest(R"({"id":5,"command":"pulse","relay":"Lamp","ms":9})", names);
    EXPECT_FALSE(unknown.request.has_value());
    // The error offers the names that would have worked, each with its relay number, and leaves
    // out the six relays that have none.
    EXPECT_EQ(unknown.error, R"("relay" must be a relay number, 1 to 8, not "Lamp"; )"
                             R"(the profile names "PSU" (1), "Fan" (8))");
    // There is no request to hold the id here, so it is read from the result itself.
    EXPECT_EQ(unknown.id_json, "5");
}

struct BadCase {
    std::string line;
    std::string error;
};

TEST(ServiceRequest, BadLinesAreRefusedWithWhatIsWrong) {
    // These four texts are shared by many rows. A row appends what was sent, such as ", not 256",
    // so a new wording has to be changed here once and in the parser.
    const std::string relays = R"("relays" must be a list of relay numbers 1 to 8, such as [1,3])";
    const std::string byte = R"("byte" must be a whole number from 0 to 255)";
    const std::string ms = R"("ms" must be a whole number of milliseconds from 1 to 3600000)";
    const std::string object = R"(a request is a JSON object, such as {"command":"status"})";
    // Several rows fix which complaint wins. A lone 0xFF byte is no JSON either, but must be
    // reported as bad UTF-8, so that check comes before the parsing. Numbers are judged before
    // they are narrowed: 256 would become 0 in a byte, and 18446744073709551615 would become 255.
    // 1.0 is refused as a relay because it isn't written as an integer. A repeated key is refused
    // at any depth tried here, even inside an id that is otherwise handed back as it came.
    const BadCase cases[] = {
        {"\xff", "the request is not valid UTF-8"},
        {"{\"command\":\"st\xc3\"}", "the request is not valid UTF-8"},
        {"[1]", object},
        {R"("status")", object},
        {"{}", R"(the request has no "command", such as {"command":"status"})"},
        {R"({"command":5})", R"("command" must be a string, not 5)"},
        {R"({"command":["on"]})", R"("command" must be a string, not a list holding ["on"])"},
        {R"({"command":"reboot"})",
         R"(unknown command "reboot" (status, on, off, toggle, set, all, pulse, end-pulse, cycle, hold, release, lock, unlock or watch))"},
        {R"({"command":"STATUS"})",
         R"(unknown command "STATUS" (status, on, off, toggle, set, all, pulse, end-pulse, cycle, hold, release, lock, unlock or watch))"},
        {R"({"command":"status","relays":[1]})",
         R"(unknown key "relays" for "status", which takes none)"},
        {R"({"command":"on","relay":1,"relays":[1]})",
         R"(unknown key "relay" for "on", which takes "relays")"},
        {R"({"command":"watch","":1})", R"(unknown key "" for "watch", which takes none)"},
        {R"({"command":"pulse","relay":1,"ms":5,"duration":5})",
         R"(unknown key "duration" for "pulse", which takes "relay" and "ms")"},
        {R"({"command":"on"})",
         R"("on" needs "relays", a list of relay numbers 1 to 8, such as [1,3])"},
        {R"({"command":"on","relays":[]})", relays + ", not an empty list"},
        {R"({"command":"on","relays":3})", relays + ", not 3"},
        {R"({"command":"on","relays":[1,9]})",
         relays + ", not a list holding [1,9] (9 is no relay)"},
        {R"({"command":"off","relays":[0]})", relays + ", not a list holding [0] (0 is no relay)"},
        {R"({"command":"toggle","relays":[1.0]})",
         relays + ", not a list holding [1.0] (1.0 is no relay)"},
        {R"({"command":"on","relays":["1"]})",
         relays + R"(, not a list holding ["1"] (a string is no relay))"},
        {R"({"command":"set"})", R"("set" needs "byte", a whole number from 0 to 255)"},
        {R"({"command":"set","byte":256})", byte + ", not 256"},
        {R"({"command":"set","byte":-1})", byte + ", not -1"},
        {R"({"command":"set","byte":"$A5"})", byte + ", not a string"},
        {R"({"command":"set","byte":null})", byte + ", not null"},
        {R"({"command":"set","byte":18446744073709551615})", byte + ", not 18446744073709551615"},
        {R"({"command":"all","on":"yes"})", R"("on" must be true or false, not a string)"},
        {R"({"command":"all","on":1})", R"("on" must be true or false, not 1)"},
        {R"({"command":"pulse","relay":3})",
         R"("pulse" needs "ms", a whole number of milliseconds from 1 to 3600000)"},
        {R"({"command":"pulse","ms":100})", R"("pulse" needs "relay", a relay number, 1 to 8)"},
        {R"({"command":"pulse","relay":3,"ms":0})", ms + ", not 0"},
        {R"({"command":"pulse","relay":3,"ms":3600001})", ms + ", not 3600001"},
        {R"({"command":"pulse","relay":3,"ms":1.5})", ms + ", not 1.5"},
        {R"({"command":"pulse","relay":9,"ms":100})",
         R"("relay" must be a relay number, 1 to 8, not 9)"},
        {R"({"command":"end-pulse","relay":{}})",
         R"("relay" must be a relay number, 1 to 8, not an object)"},
        {R"({"command":"status","command":"on"})", R"(the request has the key "command" twice)"},
        {R"({"command":"status","id":{"a":1,"a":2}})", R"(the request has the key "a" twice)"},
        // Would come back as 1.2345678901234568e+29.
        {R"({"command":"status","id":123456789012345678901234567890})",
         R"(an "id" that is a number must be a whole number within 64 bits; send a string for anything else)"},
        {R"({"command":"on","relays":[1],"wait_ms":-1})",
         R"("wait_ms" takes whole milliseconds from 0 to 3600000)"},
        {R"({"command":"on","relays":[1],"place":"yes"})", R"("place" takes true or false)"},
    };
    // Neither check is fatal and the request is not read, so one run shows all rows whose wording
    // has changed.
    for (const BadCase& c : cases) {
        const protocol::ServiceRequestResult result =
            protocol::ParseServiceRequest(c.line, kNoNames);
        EXPECT_FALSE(result.request.has_value()) << c.line;
        EXPECT_EQ(result.error, c.error) << c.line;
    }
}

TEST(ServiceRequest, LinesThatAreNoJsonSaySo) {
    // The text with the explicit length 21 is a valid request of 20 characters plus a NUL byte.
    // Built from the literal alone, the string would stop before the NUL and be accepted. Others
    // fail for a second value after the first, half of a surrogate pair, and a number too large
    // for a double.
    const std::vector<std::string> lines = {
        "", "{", "not json", R"({"command":"status"} {})", R"({"command":"status","id":"\ud800"})",
        R"({"command":"set","byte":1e400})", std::string("{\"command\":\"status\"}\0", 21),
        // The library's message quotes half a character.
        "{\xd7\x91\xdd\x92\"\"relays\"byte\":220}"};
    for (const std::string& line : lines) {
        const protocol::ServiceRequestResult result = protocol::ParseServiceRequest(line, kNoNames);
        EXPECT_FALSE(result.request.has_value()) << line;
        EXPECT_TRUE(result.error.starts_with("the request is not JSON: ")) << result.error;
        // The JSON library starts its messages with a tag that holds "json.exception". A client
        // should see the reason without that tag.
        EXPECT_EQ(result.error.find("json.exception"), std::string::npos) << result.error;
        // The error goes back to the client inside a JSON line, so it must be valid UTF-8 even
        // where the library cuts its quotation of the input in the middle of a character.
        EXPECT_TRUE(common::IsValidUtf8(result.error)) << result.error;
    }
}

// The id is wanted most when the request fails, since the client needs it to match the error to
// what it sent. An unknown command must therefore not keep the id from being read.
TEST(ServiceRequest, ARefusedRequestKeepsItsIdForTheError) {
    const protocol::ServiceRequestResult result =
        protocol::ParseServiceRequest(R"({"id":[7],"command":"nope"})", kNoNames);
    ASSERT_FALSE(result.request.has_value());
    EXPECT_EQ(result.id_json, "[7]");
    // Sends the refusal on as the service would: the id text goes into the error line as JSON, and
    // the reader has to accept a line that carries one.
    const std::optional<ServiceLine> line = protocol::ParseServiceLine(
        WithoutNewline(protocol::ErrorLine(result.error, result.id_json)));
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->kind, ServiceLine::Kind::kError);
    EXPECT_EQ(line->error, result.error);
}

TEST(ServiceRequest, EachCommandsRequestLineReadsBackAsTheCommand) {
    // Masks have to leave as relay lists and come back whole: 0x81 as relays 1 and 8, 0xFF as all
    // eight. Both values of SwitchAll and the longest pulse are here, so a dropped flag or a lower
    // limit on one side would show.
    const Command commands[] = {
        relayops::ReadStatus{},
        relayops::SwitchRelays{RelaySwitch::kOn, 0x81},
        relayops::SwitchRelays{RelaySwitch::kOff, 0xFF},
        relayops::SwitchRelays{RelaySwitch::kToggle, 0x10},
        relayops::SetByte{0xA5},
        relayops::SwitchAll{true},
        relayops::SwitchAll{false},
        relayops::PulseRelay{8, milliseconds(3'600'000)},
        relayops::EndPulse{1},
    };
    for (const Command& command : commands) {
        const std::string line = protocol::CommandRequestLine(command);
        const protocol::ServiceRequestResult result =
            protocol::ParseServiceRequest(WithoutNewline(line), kNoNames);
        ASSERT_TRUE(result.request.has_value()) << line << result.error;
        EXPECT_EQ(result.request->kind, ServiceRequest::Kind::kCommand) << line;
        EXPECT_EQ(result.request->command, command) << line;
    }
    // Watching is a kind of request and not a Command, so it has its own writer and can't be a row
    // of the table.
    const protocol::ServiceRequestResult watch =
        protocol::ParseServiceRequest(WithoutNewline(protocol::WatchRequestLine()), kNoNames);
    ASSERT_TRUE(watch.request.has_value()) << watch.error;
    EXPECT_EQ(watch.request->kind, ServiceRequest::Kind::kWatch);
}

TEST(ServiceRequest, HowACommandWaitsForItsTurnReadsBackAndStaysOutOfTheCommand) {
    const Command command = relayops::SwitchRelays{RelaySwitch::kOn, 0x04};
    // The wait and the wish to hear the place in the queue travel on the same line as the command,
    // but come back in fields of their own. The command must still equal the one sent.
    const std::string line = protocol::CommandRequestLine(command, milliseconds(2500), true);
    const protocol::ServiceRequestResult result =
        protocol::ParseServiceRequest(WithoutNewline(line), kNoNames);
    ASSERT_TRUE(result.request.has_value()) << line << result.error;
    EXPECT_EQ(result.request->command, command);
    EXPECT_EQ(result.request->wait, milliseconds(2500));
    EXPECT_TRUE(result.request->tell_place);
    const protocol::ServiceRequestResult plain = protocol::ParseServiceRequest(
        WithoutNewline(protocol::CommandRequestLine(command)), kNoNames);
    ASSERT_TRUE(plain.request.has_value());
    // No wait given differs from a wait of 0 ms, which is itself a valid value, so the field must
    // stay empty and not turn into zero.
    EXPECT_FALSE(plain.request->wait.has_value());
    EXPECT_FALSE(plain.request->tell_place);

    // The id argument is JSON text, so a string id is passed with its quotes.
    const std::optional<protocol::ServiceLine> queued =
        protocol::ParseServiceLine(WithoutNewline(protocol::QueuedLine(3, "\"job\"")));
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->kind, protocol::ServiceLine::Kind::kQueued);
    EXPECT_EQ(queued->place, 3U);
}

TEST(ServiceLines, AnAnswerHoldsTheIdTheStatusAndThePulseLeft) {
    relayops::RelayNames names;
    names[2] = "Bench PSU";
    // The state points to the names and doesn't own them, so they must outlive it. Index 2 above
    // is relay 3.
    const protocol::BoardState state{632, 0x05, &names};
    // The line is parsed with its newline still on it, which JSON allows as white space after the
    // value.
    const nlohmann::json answer =
        nlohmann::json::parse(protocol::AnswerLine(state, R"({"n":1})", milliseconds(3000)));
    EXPECT_EQ(answer.at("ok"), true);
    EXPECT_EQ(answer.at("id"), nlohmann::json::parse(R"({"n":1})"));
    EXPECT_EQ(answer.at("pulse_ms"), 3000);
    // A client may print the answer as ctl's --json status: the same fields.
    const nlohmann::json status = nlohmann::json::parse(relayops::StatusJson(632, 0x05, names));
    // Walks the status and not the answer, because the answer may hold more, such as "ok", "id"
    // and "pulse_ms". A status field that the answer lacks makes at() throw, which fails the test.
    for (const auto& [key, value] : status.items()) {
        EXPECT_EQ(answer.at(key), value) << key;
    }
    // Sets one detail each on relays 1, 8 and 4, so a value written under the wrong relay or in
    // the wrong list differs from the status.
    relayops::RelayDetails details;
    details[0].lock = "pump out";
    details[7].held_by = "socket pid 1 uid 0 gid 0";
    details[3].on_left = milliseconds(1500);
    const nlohmann::json detailed =
        nlohmann::json::parse(protocol::AnswerLine({632, 0x05, &names, &details}, ""));
    const nlohmann::json detailed_status =
        nlohmann::json::parse(relayops::StatusJson(632, 0x05, names, &details));
    for (const auto& [key, value] : detailed_status.items()) {
        EXPECT_EQ(detailed.at(key), value) << key;
    }
    // What is left out decides what the line holds: an empty id, no pulse and no details drop
    // their keys, while missing names still give a list of eight nulls, so a client can index it
    // by relay.
    const nlohmann::json plain = nlohmann::json::parse(protocol::AnswerLine({888, 0, nullptr}, ""));
    EXPECT_FALSE(plain.contains("id"));
    EXPECT_FALSE(plain.contains("pulse_ms"));
    EXPECT_FALSE(plain.contains("held_by"));
    EXPECT_EQ(plain.at("names"),
              nlohmann::json::parse("[null,null,null,null,null,null,null,null]"));
}

TEST(ServiceLines, EveryLineTheServiceWritesIsReadBack) {
    using Kind = ServiceLine::Kind;
    const protocol::BoardState state{888, 0x84, nullptr};
    relayops::RelayDetails details;
    // Not a whole number of seconds, so rounding on the way out or back would be noticed.
    details[1].on_left = milliseconds(59'001);
    details[2].lock = "pump out";
    details[2].held_by = "socket pid 812 uid 1000 gid 7";
    const protocol::BoardState detailed{888, 0x84, nullptr, &details};
    // A row names only the fields its line should set. The others keep their defaults and are
    // compared as well, so a reader that fills in a field the line doesn't carry fails.
    struct Case {
        std::string line;
        ServiceLine expected;
    };
    // The byte 0x84 means relays 3 and 8 are on. The max-on mask 0x12 is relays 2 and 5, kept
    // apart from the byte so that the two can't be swapped unseen. The latch pair goes from 0x04
    // to 0x84: the first is read back as "before", the second as the byte.
    const Case cases[] = {
        {protocol::AnswerLine(state, ""), {.kind = Kind::kAnswer, .byte = 0x84}},
        {protocol::AnswerLine(state, "1", milliseconds(250)),
         {.kind = Kind::kAnswer, .byte = 0x84, .pulse_left = milliseconds(250)}},
        {protocol::AnswerLine(detailed, ""),
         {.kind = Kind::kAnswer, .byte = 0x84, .details = details}},
        {protocol::ErrorLine("no such relay", "\"x\""),
         {.kind = Kind::kError, .error = "no such relay"}},
        {protocol::RefusedLine("relay 3 is locked: pump out", ""),
         {.kind = Kind::kError, .error = "relay 3 is locked: pump out", .broke_rule = true}},
        {protocol::PulseEndedLine(state, 3), {.kind = Kind::kPulseEnded, .byte = 0x84, .relay = 3}},
        {protocol::CycleEndedLine(state, 8), {.kind = Kind::kCycleEnded, .byte = 0x84, .relay = 8}},
        {protocol::MaxOnLine(state, 0x12), {.kind = Kind::kMaxOn, .byte = 0x84, .relays = 0x12}},
        {protocol::LatchLine(state, {0x04, 0x84}),
         {.kind = Kind::kLatch, .byte = 0x84, .before = 0x04}},
    };
    // A field added to ServiceLine needs its own comparison here, or its round trip goes
    // unchecked.
    for (const Case& c : cases) {
        const std::optional<ServiceLine> read = protocol::ParseServiceLine(WithoutNewline(c.line));
        ASSERT_TRUE(read.has_value()) << c.line;
        EXPECT_EQ(read->kind, c.expected.kind) << c.line;
        EXPECT_EQ(read->byte, c.expected.byte) << c.line;
        EXPECT_EQ(read->before, c.expected.before) << c.line;
        EXPECT_EQ(read->error, c.expected.error) << c.line;
        EXPECT_EQ(read->broke_rule, c.expected.broke_rule) << c.line;
        EXPECT_EQ(read->relay, c.expected.relay) << c.line;
        EXPECT_EQ(read->relays, c.expected.relays) << c.line;
        EXPECT_EQ(read->pulse_left, c.expected.pulse_left) << c.line;
        EXPECT_EQ(read->details, c.expected.details) << c.line;
    }
}

TEST(ServiceLines, WhatIsNoServiceLineIsRefused) {
    // Each text is wrong in one way: a missing field, a wrong type, or a value out of range, such
    // as byte 256, relay 9 or 0, or a negative time. The max-on event needs at least one relay. In
    // the rows with details, one list is damaged and the other two are well formed: seven entries
    // instead of eight, a number for a lock, or -1 for a time left.
    for (const std::string line :
         {"", "[]", "{}", "not json", R"({"ok":true})", R"({"ok":"yes","byte":1})",
          R"({"ok":false})", R"({"ok":true,"byte":256})", R"({"ok":true,"byte":1,"pulse_ms":-5})",
          R"({"event":"latch","byte":1})", R"({"event":"pulse-ended","relay":9,"byte":1})",
          R"({"event":"other","byte":1})", R"({"ok":true,"byte":1e400})", "{\"ok\":\"\xff\"}",
          R"({"event":"max-on","relays":[],"byte":0})",
          R"({"event":"max-on","relays":[9],"byte":0})", R"({"event":"max-on","relays":[2]})",
          R"({"event":"cycle-ended","relay":0,"byte":0})",
          // Details are three lists of one entry per relay, or none.
          R"({"ok":true,"byte":0,"locks":[null,null,null,null,null,null,null,null]})",
          R"({"ok":true,"byte":0,"on_left_ms":[1,2,3,4,5,6,7],)"
          R"("locks":[null,null,null,null,null,null,null,null],)"
          R"("held_by":[null,null,null,null,null,null,null,null]})",
          R"({"ok":true,"byte":0,"on_left_ms":[null,null,null,null,null,null,null,null],)"
          R"("locks":[null,null,null,null,null,null,null,5],)"
          R"("held_by":[null,null,null,null,null,null,null,null]})",
          R"({"ok":true,"byte":0,"on_left_ms":[-1,null,null,null,null,null,null,null],)"
          R"("locks":[null,null,null,null,null,null,null,null],)"
          R"("held_by":[null,null,null,null,null,null,null,null]})"}) {
        // A refusal is an empty result, never an exception: one thrown by the JSON library and let
        // through would fail the test.
        EXPECT_FALSE(protocol::ParseServiceLine(line).has_value()) << line;
    }
}

TEST(ServiceLines, ALineStaysOneLineWhateverItCarries) {
    // A newline inside the text would split the message for a reader that goes line by line, and
    // the JSON library by default throws when it writes a byte such as 0xFF that is no UTF-8.
    // ErrorLine has to cope with both.
    const std::string line = protocol::ErrorLine("first\nsecond \xff", "");
    // The first newline found must be the last character, so the one inside the text has to be
    // written as an escape.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    const std::optional<ServiceLine> read = protocol::ParseServiceLine(WithoutNewline(line));
    ASSERT_TRUE(read.has_value()) << line;
    // Only the part before the bad byte is compared; what stands in its place is left open.
    EXPECT_TRUE(read->error.starts_with("first\nsecond ")) << read->error;
}

}  // namespace
