/*
 * Checks the step from an HTTP request to a board command and the step back from the board's state
 * to an HTTP answer. Get and Send build requests, and RouteOf routes them against one shared
 * profile. The resulting Route holds a command with the kind of answer it wants, a finished
 * response such as a refusal, or the opening of an event stream. Further down, AnswerCommand gets
 * a routed command and a view of the board and makes the response, so the two halves are tested
 * without a socket or a board.
 */
#include "tarnwickd/http/router.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <nlohmann/json.hpp>

namespace {

using relayops::RelaySwitch;
using tarnwickd::HttpRequest;
using tarnwickd::HttpResponse;
using tarnwickd::Route;
using tarnwickd::RoutedCommand;
using Answer = tarnwickd::RoutedCommand::Answer;

constexpr std::string_view kJson = "application/json";

HttpRequest Get(std::string_view path) {
    return {.method = "GET", .path = path, .host = "bench:8080"};
}

// The type defaults to JSON. Passing std::nullopt stands for a request without a content type,
// which is not the same as an empty one: the pulse, cycle and value routes take it, while
// /api/v1/all answers 415.
HttpRequest Send(std::string_view method, std::string_view path, std::string_view body,
                 std::optional<std::string_view> type = kJson) {
    // No origin is set here, so these requests pass as coming from outside a browser page. Tests
    // of the origin rule set the field themselves.
    return {
        .method = method, .path = path, .content_type = type, .host = "bench:8080", .body = body};
}

// Relay 2 is "pump" and pulses for 3 s; every other relay has no name.
// Relays 1 and 3 are the group "dut", relay 4 alone the group "lamp".
const relayops::BoardProfile& Profile() {
    // Built once, on the first call, and shared by the tests after that. Names and pulse lengths
    // are indexed from 0, so index 1 is relay 2. Groups are bit masks in which relay N is bit N-1:
    // 0x05 is bits 0 and 2, relays 1 and 3, and 0x08 is bit 3, relay 4.
    static const relayops::BoardProfile profile = [] {
        relayops::BoardProfile made;
        made.names[1] = "pump";
        made.pulse_durations[1] = std::chrono::seconds(3);
        made.groups = {{"dut", 0x05}, {"lamp", 0x08}};
        return made;
    }();
    return profile;
}

Route RouteOf(const HttpRequest& request) {
    return tarnwickd::RouteRequest(request, Profile());
}

// Several spellings must end in the same command value. Relay lists become masks: [1,3] gives 0x01
// | 0x04 = 0x05, and ["dut",2] gives 0x05 | 0x02 = 0x07. Naming a relay twice sets its bit once,
// so [8,8] with toggle is 0x80 and does not cancel itself out.
TEST(HttpRouter, EachChangeBecomesTheOneCommand) {
    struct Case {
        HttpRequest request;
        relayops::Command command;
        Answer answer;
        // The mask AnswerCommand later tests against the board's byte. It stays 0 for the other
        // kinds of answer, and the loop checks that too.
        std::uint8_t relays = 0;  // with kRelayValue
    };
    using std::chrono::milliseconds;
    // Names match without regard to case, as "PUMP" and "DUT" show. A pulse takes one relay, yet
    // the group "lamp" is accepted there because it has a single member. Without "ms" a pulse gets
    // its length while routing, 1 s or the 3 s of "pump", whereas a cycle keeps std::nullopt and
    // leaves the length open. An "id" is allowed in a command object and has no effect on the
    // command.
    const Case cases[] = {
        {Send("POST", "/api/v1/relays", R"({"action":"on","relays":[1,3]})"),
         relayops::SwitchRelays{RelaySwitch::kOn, 0x05}, Answer::kStatus},
        {Send("POST", "/api/v1/relays", R"({"relays":[8,8],"action":"toggle"})"),
         relayops::SwitchRelays{RelaySwitch::kToggle, 0x80}, Answer::kStatus},
        {Send("POST", "/api/v1/relays", R"({"action":"off","relays":[2]})",
              "Application/JSON; charset=utf-8"),
         relayops::SwitchRelays{RelaySwitch::kOff, 0x02}, Answer::kStatus},
        {Send("PUT", "/api/v1/byte", R"({"byte":165})"), relayops::SetByte{0xA5}, Answer::kStatus},
        {Send("POST", "/api/v1/all", R"({"on":true})"), relayops::SwitchAll{true}, Answer::kStatus},
        {Send("POST", "/api/v1/relays/4/pulse", R"({"ms":250})"),
         relayops::PulseRelay{4, std::chrono::milliseconds(250)}, Answer::kStatus},
        {Send("POST", "/api/v1/relays/4/pulse", "", std::nullopt),
         relayops::PulseRelay{4, std::chrono::seconds(1)}, Answer::kStatus},
        // The profile's name and pulse length.
        {Send("POST", "/api/v1/relays/pump/pulse", "", std::nullopt),
         relayops::PulseRelay{2, std::chrono::seconds(3)}, Answer::kStatus},
        {Send("POST", "/api/v1/relays", R"({"action":"on","relays":["PUMP",1]})"),
         relayops::SwitchRelays{RelaySwitch::kOn, 0x03}, Answer::kStatus},
        {Send("PUT", "/relay/pump/value", "1", std::nullopt),
         relayops::SwitchRelays{RelaySwitch::kOn, 0x02}, Answer::kNoContent},
        {Get("/relay/pump/value"), relayops::ReadStatus{}, Answer::kRelayValue, 0x02},
        // A group wherever several relays may be named.
        {Send("PUT", "/relay/dut/value", "1", std::nullopt),
         relayops::SwitchRelays{RelaySwitch::kOn, 0x05}, Answer::kNoContent},
        {Get("/relay/DUT/value"), relayops::ReadStatus{}, Answer::kRelayValue, 0x05},
        {Send("POST", "/api/v1/relays", R"({"action":"off","relays":["dut",2]})"),
         relayops::SwitchRelays{RelaySwitch::kOff, 0x07}, Answer::kStatus},
        {Send("POST", "/api/v1/relays/lamp/pulse", "", std::nullopt),
         relayops::PulseRelay{4, std::chrono::seconds(1)}, Answer::kStatus},
        // A power cycle: the profile's length without "ms".
        {Send("POST", "/api/v1/relays/dut/cycle", "", std::nullopt),
         relayops::CycleRelays{0x05, std::nullopt}, Answer::kStatus},
        {Send("POST", "/api/v1/relays/pump/cycle", R"({"ms":2000})"),
         relayops::CycleRelays{0x02, milliseconds(2000)}, Answer::kStatus},
        {Send("POST", "/api/v1/commands", R"({"command":"cycle","relay":"dut","ms":500})"),
         relayops::CycleRelays{0x05, milliseconds(500)}, Answer::kStatus},
        {Send("POST", "/api/v1/commands",
              R"({"command":"hold","relay":"pump","on":true,"lease_ms":30000})"),
         relayops::HoldRelays{0x02, true, milliseconds(30000)}, Answer::kStatus},
        {Send("POST", "/api/v1/commands", R"({"command":"release","relay":"dut"})"),
         relayops::ReleaseRelays{0x05}, Answer::kStatus},
        {Send("POST", "/api/v1/commands", R"({"command":"lock","relay":3,"reason":"rewiring"})"),
         relayops::LockRelays{0x04, "rewiring"}, Answer::kStatus},
        // The control socket's command objects.
        {Send("POST", "/api/v1/commands", R"({"command":"on","relays":[1,"pump"]})"),
         relayops::SwitchRelays{RelaySwitch::kOn, 0x03}, Answer::kStatus},
        {Send("POST", "/api/v1/commands", R"({"command":"pulse","relay":3,"ms":500})"),
         relayops::PulseRelay{3, std::chrono::milliseconds(500)}, Answer::kStatus},
        {Send("POST", "/api/v1/commands", R"({"command":"end-pulse","relay":"pump"})"),
         relayops::EndPulse{2}, Answer::kStatus},
        {Send("POST", "/api/v1/commands", R"({"command":"set","byte":3,"id":7})"),
         relayops::SetByte{3}, Answer::kStatus},
        {Send("POST", "/api/v1/commands", R"({"command":"status"})"), relayops::ReadStatus{},
         Answer::kStatus},
        {Send("PUT", "/relay/3/value", "1", std::nullopt),
         relayops::SwitchRelays{RelaySwitch::kOn, 0x04}, Answer::kNoContent},
        {Send("PUT", "/relay/3/value", "0\n", "text/plain"),
         relayops::SwitchRelays{RelaySwitch::kOff, 0x04}, Answer::kNoContent},
        {Get("/relay/6/value"), relayops::ReadStatus{}, Answer::kRelayValue, 0x20},
        {Get("/api/v1/status"), relayops::ReadStatus{}, Answer::kStatus},
    };
    for (const Case& c : cases) {
        const Route route = RouteOf(c.request);
        // get_if gives null when the route holds another alternative, for example a refusal. The
        // fatal check below then stops the test before the pointer is used.
        const auto* routed = std::get_if<RoutedCommand>(&route);
        ASSERT_NE(routed, nullptr)
            << c.request.method << " " << c.request.path << " " << c.request.body;
        EXPECT_EQ(routed->command, c.command) << c.request.path << " " << c.request.body;
        EXPECT_EQ(routed->answer, c.answer) << c.request.path;
        EXPECT_EQ(routed->relays, c.relays) << c.request.path;
    }
}

// Each request here must be answered by the router itself, with a status and an error text that
// names the cause. Most cases differ from an acceptable request in one point, so that the status
// can be traced to that point.
TEST(HttpRouter, RefusesWithTheRightStatus) {
    struct Case {
        HttpRequest request;
        unsigned status;
        const char* message;  // part of the error text
    };
    // Body, path and type are the same as in an accepted request, so only the origin can cause the
    // 403.
    HttpRequest foreign = Send("POST", "/api/v1/all", R"({"on":true})");
    foreign.origin = "http://evil.example";
    HttpRequest other_port = Send("PUT", "/relay/1/value", "1", std::nullopt);
    // Same host name, but port 8081 against the 8080 in the Host field: the port is part of the
    // origin.
    other_port.origin = "http://bench:8081";
    HttpRequest no_host = Send("POST", "/api/v1/all", R"({"on":true})");
    no_host.origin = "http://bench:8080";
    // With an origin but no host there is nothing to compare it with, and the request is refused
    // instead of being let through.
    no_host.host = std::nullopt;
    // Longer than 4 KiB, which is 4096 bytes. Blanks are not a JSON object either, so the expected
    // 413 also shows that the size is checked before the body is parsed.
    const std::string big(5000, ' ');
    // Some rows fix the order of the checks. GET on /api/v1/relays/9/pulse is a 405 although there
    // is no relay 9, so the method is judged before the relay. The text/plain rows carry valid
    // JSON, so the 415 comes from the type alone. A quoted number is not a relay in a list: "1" is
    // refused where 1 is accepted. The row with a NUL gives its length explicitly, since a view
    // made from the bare pointer would end before the NUL.
    const Case cases[] = {
        {Get("/nothing"), 404, "no such resource"},
        {Get("/api/v1/relays/9/pulse"), 405, "allowed: POST"},
        {Get("/api/v1/relays"), 405, "allowed: POST"},
        {Get("/api/v1/all"), 405, "allowed: POST"},
        {Send("POST", "/api/v1/status", "{}"), 405, "GET, HEAD"},
        {Send("DELETE", "/relay/1/value", ""), 405, "GET, HEAD, PUT"},
        {Send("POST", "/", "{}"), 405, "GET, HEAD"},
        {Send("POST", "/api/v1/events", ""), 405, "GET"},
        {Send("POST", "/api/v1/relays", "{", kJson), 400, "not a JSON object"},
        {Send("POST", "/api/v1/relays", "[1]", kJson), 400, "not a JSON object"},
        {Send("POST", "/api/v1/relays", R"({"action":"on","relays":[0]})"), 400, "\"relays\""},
        {Send("POST", "/api/v1/relays", R"({"action":"on","relays":[9]})"), 400, "\"relays\""},
        {Send("POST", "/api/v1/relays", R"({"action":"on","relays":["1"]})"), 400, "\"relays\""},
        {Send("POST", "/api/v1/relays", R"({"action":"on","relays":["fan"]})"), 400, "\"relays\""},
        {Send("POST", "/api/v1/relays", R"({"action":"on","relays":[]})"), 400, "\"relays\""},
        {Send("POST", "/api/v1/relays", R"({"action":"on"})"), 400, "\"relays\""},
        {Send("POST", "/api/v1/relays", R"({"action":"flip","relays":[1]})"), 400, "\"action\""},
        // Another verb of the grammar does not come in through the old shape.
        {Send("POST", "/api/v1/relays", R"({"action":"set","relays":[1]})"), 400, "\"action\""},
        {Send("POST", "/api/v1/relays", R"({"action":"on","relays":[1],"x":1})"), 400, "'x'"},
        {Send("POST", "/api/v1/relays", R"({"action":"on","relays":[1],"id":1})"), 400, "'id'"},
        {Send("PUT", "/api/v1/byte", R"({"byte":256})"), 400, "0 to 255"},
        {Send("PUT", "/api/v1/byte", R"({"byte":-1})"), 400, "0 to 255"},
        {Send("PUT", "/api/v1/byte", R"({"byte":1.5})"), 400, "0 to 255"},
        {Send("PUT", "/api/v1/byte", R"({})"), 400, "\"byte\""},
        {Send("POST", "/api/v1/all", R"({"on":1})"), 400, "true or false"},
        {Send("POST", "/api/v1/relays/0/pulse", "{}"), 400, "'0' is not a relay"},
        {Send("POST", "/api/v1/relays/fan/pulse", "{}"), 400, "'fan' is not a relay"},
        {Send("POST", "/api/v1/relays/3/pulse", R"({"ms":0})"), 400, "1 to 3600000"},
        {Send("POST", "/api/v1/relays/3/pulse", R"({"ms":3600001})"), 400, "1 to 3600000"},
        {Send("POST", "/api/v1/relays/3/pulse", R"({"ms":"1s"})"), 400, "1 to 3600000"},
        {Send("PUT", "/relay/3/value", "on", std::nullopt), 400, "0 or 1"},
        {Send("PUT", "/relay/3/value", "10", "text/plain"), 400, "0 or 1"},
        {Send("PUT", "/relay/9/value", "1", std::nullopt), 400, "'9' is not a relay"},
        {Get("/relay/x/value"), 400, "'x' is not a relay"},
        {Get("/relay/x/value"), 400, "'pump' (2)"},  // the names there are
        {Get("/relay/x/value"), 400, "groups 'dut' (1, 3)"},
        {Send("POST", "/api/v1/relays/dut/pulse", ""), 400, "one relay"},
        {Get("/api/v1/relays/2/cycle"), 405, "allowed: POST"},
        {Send("POST", "/api/v1/relays/fan/cycle", ""), 400, "'fan' is not a relay"},
        {Send("POST", "/api/v1/relays/2/cycle", R"({"ms":0})"), 400, "1 to 3600000"},
        {Send("POST", "/api/v1/relays/2/cycle", R"({"relay":3})"), 400, "'relay'"},
        {Send("POST", "/api/v1/relays/2/cycle", "{}", "text/plain"), 415, "application/json"},
        // Over HTTP nobody would end a hold without a lease.
        {Send("POST", "/api/v1/commands", R"({"command":"hold","relay":2,"on":true})"), 400,
         "\"lease_ms\""},
        {Get("/api/v1/commands"), 405, "allowed: POST"},
        {Send("POST", "/api/v1/commands", R"({"command":"watch"})"), 400, "/api/v1/events"},
        {Send("POST", "/api/v1/commands", R"({"command":"history"})"), 400, "/api/v1/history"},
        {Send("POST", "/api/v1/commands", R"({"command":"flip"})"), 400, "\"flip\""},
        {Send("POST", "/api/v1/commands", R"({"relays":[1]})"), 400, "\"command\""},
        {Send("POST", "/api/v1/commands", R"({"command":"on","relays":[1],"x":1})"), 400, "\"x\""},
        {Send("POST", "/api/v1/commands", R"({"command":"on","command":"off","relays":[1]})"), 400,
         "twice"},
        {Send("POST", "/api/v1/commands", "{\"command\":\"on\",\"relays\":[1]} x"), 400,
         "not JSON"},
        {Send("POST", "/api/v1/commands", std::string_view("{\"command\":\"st\0\"}", 15)), 400,
         "NUL"},
        {Send("POST", "/api/v1/commands", "\xff\xfe"), 400, "UTF-8"},
        {Send("POST", "/api/v1/commands", R"({"command":"on","relays":[1]})", "text/plain"), 415,
         "application/json"},
        // A form of another site can send these types without the browser asking first.
        {Send("POST", "/api/v1/all", R"({"on":true})", "text/plain"), 415, "application/json"},
        {Send("POST", "/api/v1/all", "on=1", "application/x-www-form-urlencoded"), 415, "json"},
        {Send("POST", "/api/v1/all", R"({"on":true})", std::nullopt), 415, "application/json"},
        {Send("PUT", "/relay/3/value", "1", "application/x-www-form-urlencoded"), 415,
         "text/plain"},
        {Send("POST", "/api/v1/all", big), 413, "4 KiB"},
        {foreign, 403, "another origin"},
        {other_port, 403, "another origin"},
        {no_host, 403, "another origin"},
    };
    for (const Case& c : cases) {
        const Route route = RouteOf(c.request);
        // The counterpart of the check in the test above: here a routed command would be the
        // failure, and it shows as a null pointer.
        const auto* response = std::get_if<HttpResponse>(&route);
        ASSERT_NE(response, nullptr) << c.request.method << " " << c.request.path;
        EXPECT_EQ(response->status, c.status)
            << c.request.method << " " << c.request.path << " " << c.request.body;
        EXPECT_EQ(response->content_type, kJson);
        // Refusals have a JSON body with the text under "error". Both parse and at throw if the
        // body has another form, which fails the test.
        const auto error = nlohmann::json::parse(response->body).at("error").get<std::string>();
        EXPECT_NE(error.find(c.message), std::string::npos) << c.request.path << ": " << error;
        // A 405 has to tell the client which methods do work. The count is checked with ASSERT
        // because the next line reads the first header.
        if (c.status == 405) {
            ASSERT_EQ(response->headers.size(), 1u);
            EXPECT_EQ(response->headers[0].first, "Allow");
        }
    }
}

// A request is from the service's own page when scheme, host and port of its origin agree with how
// the request came in. The scheme is judged by the tls flag, the rest by the Host field.
TEST(HttpRouter, OwnOriginIsAcceptedOverPlainAndTls) {
    HttpRequest plain = Send("POST", "/api/v1/all", R"({"on":false})");
    // Upper case on purpose: host names compare without regard to case, so this equals bench:8080.
    plain.origin = "http://BENCH:8080";
    EXPECT_TRUE(std::holds_alternative<RoutedCommand>(RouteOf(plain)));
    HttpRequest tls = plain;
    tls.origin = "https://bench:8080";
    tls.tls = true;
    EXPECT_TRUE(std::holds_alternative<RoutedCommand>(RouteOf(tls)));
    // The page was loaded over plain HTTP, the service speaks TLS: not ours.
    tls.origin = "http://bench:8080";
    // Only the origin changed since the accepted request, so the refusal rests on http against
    // https.
    EXPECT_FALSE(std::holds_alternative<RoutedCommand>(RouteOf(tls)));
}

// Covers the routes that leave the relays alone: a value read with HEAD, the event stream, the
// panel page and the API description. The last two are complete responses and need no command.
TEST(HttpRouter, ReadsChangeNothingAndStreamsOpen) {
    HttpRequest head = Get("/relay/2/value");
    head.method = "HEAD";
    const Route read = RouteOf(head);
    ASSERT_TRUE(std::holds_alternative<RoutedCommand>(read));
    // HEAD must end in the same kind of command as GET, one that Changes reports as harmless to
    // the relays.
    EXPECT_FALSE(relayops::Changes(std::get<RoutedCommand>(read).command));
    EXPECT_TRUE(std::holds_alternative<tarnwickd::OpenEventStream>(RouteOf(Get("/api/v1/events"))));
    const Route panel = RouteOf(Get("/"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(panel));
    EXPECT_EQ(std::get<HttpResponse>(panel).content_type, "text/html; charset=utf-8");
    // The page follows the board through the event stream, so its text has to contain the path
    // that opens the stream above.
    EXPECT_NE(std::get<HttpResponse>(panel).body.find("/api/v1/events"), std::string::npos);
    const Route openapi = RouteOf(Get("/api/v1/openapi.json"));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(openapi));
    EXPECT_EQ(nlohmann::json::parse(std::get<HttpResponse>(openapi).body)["openapi"], "3.0.3");
}

// Builds a board by hand and compares the JSON that AnswerCommand makes of it. In the lists the
// index is the relay number minus 1, so index 7 is relay 8.
TEST(HttpRouter, AnswersShowTheBoardAfterTheCommand) {
    relayops::BoardProfile profile{.board_name = "Bench 7",
                                   .names = {"PSU", "", "", "", "", "", "", "Fan"}};
    profile.pulse_durations[0] = std::chrono::milliseconds(500);
    profile.rules[7].cycle = std::chrono::seconds(10);
    profile.groups = {{"dut", 0x05}};
    // The braces clear the entries, so relays without a lock set below must show up as null in the
    // answer.
    relayops::RelayDetails details{};
    details[2].lock = "rewiring";
    details[7].held_by = "http user ann from 192.0.2.7";
    // The view keeps pointers to the profile and the details, so both must outlive it. The byte
    // 0x81 has bits 0 and 7 set: relays 1 and 8 are on.
    const tarnwickd::BoardView board{.port_address = 888,
                                     .byte = 0x81,
                                     .profile = &profile,
                                     .details = &details,
                                     .caller = "http from 192.0.2.8"};
    const auto status =
        tarnwickd::AnswerCommand({relayops::PulseRelay{1}}, board, std::chrono::milliseconds(1500));
    EXPECT_EQ(status.status, 200u);
    const auto json = nlohmann::json::parse(status.body);
    EXPECT_EQ(json["byte"], 0x81);
    // The port is shown in hexadecimal with a dollar sign: 888 is 3 * 256 + 7 * 16 + 8, which is
    // $378.
    EXPECT_EQ(json["port"], "$378");
    EXPECT_EQ(json["names"][0], "PSU");
    // An empty name in the profile becomes null, not an empty string.
    EXPECT_TRUE(json["names"][1].is_null());
    EXPECT_EQ(json["pulse_ms"], 1500);
    EXPECT_EQ(json["locks"][2], "rewiring");
    EXPECT_TRUE(json["locks"][0].is_null());
    EXPECT_EQ(json["held_by"][7], "http user ann from 192.0.2.7");
    // One entry for each relay, even though no relay was given a time left.
    EXPECT_EQ(json["on_left_ms"].size(), 8u);
    EXPECT_EQ(json["caller"], "http from 192.0.2.8");
    EXPECT_EQ(json["board"], "Bench 7");
    // The pulse's time left keeps its key; each relay's lengths have their own.
    EXPECT_EQ(json["pulse_lengths_ms"],
              nlohmann::json({500, 1000, 1000, 1000, 1000, 1000, 1000, 1000}));
    // The default cycle is 5000 ms, and the 10 s rule of relay 8 replaces the last entry.
    EXPECT_EQ(json["cycle_lengths_ms"],
              nlohmann::json({5000, 5000, 5000, 5000, 5000, 5000, 5000, 10000}));
    EXPECT_EQ(json["groups"], nlohmann::json::parse(R"([{"name":"dut","relays":[1,3]}])"));

    // A group's value is 1 only while every relay of it is on.
    for (const auto& [relays, value] :
         {std::pair<std::uint8_t, const char*>{0x80, "1"}, {0x81, "1"}, {0x02, "0"}, {0x83, "0"}}) {
        // The board's byte is 0x81. For the mask 0x81 both bits are set, so the value is 1. For
        // 0x83 the AND gives 0x81, relay 2 is missing, and the value is 0.
        const auto answer = tarnwickd::AnswerCommand(
            {relayops::ReadStatus{}, Answer::kRelayValue, relays}, board, std::nullopt);
        EXPECT_EQ(answer.body, value) << int{relays};
        EXPECT_EQ(answer.content_type, "text/plain");
    }
    // A successful PUT of a value is answered with 204, which carries no body.
    const auto labgrid_put =
        tarnwickd::AnswerCommand({relayops::SwitchRelays{}, Answer::kNoContent}, board, {});
    EXPECT_EQ(labgrid_put.status, 204u);
    EXPECT_EQ(labgrid_put.body, "");
}

TEST(HttpRouter, ABoardWithoutANameIsCalledAfterTheMachine) {
    char host[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered. The array starts out zeroed, so the last byte
    // stays a terminator even if the name fills the rest.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // WithBoardFacts takes a status that is already JSON text and adds to it. The fields given,
    // here "byte", must survive, and a default profile has no board name, so the host name takes
    // its place.
    const auto status =
        nlohmann::json::parse(tarnwickd::WithBoardFacts(R"({"byte":3})", relayops::BoardProfile{}));
    EXPECT_EQ(status["byte"], 3);
    EXPECT_EQ(status["board"], host);
}

}  // namespace
