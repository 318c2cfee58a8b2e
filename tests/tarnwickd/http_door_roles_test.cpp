// The door's callers by their roles, and what it reads for every role: the
// history, the metrics and the health.

#include <nlohmann/json.hpp>

#include "http_door_fixture.h"

namespace {

using httptest::HttpDoorOnLoopback;
using httptest::kToken;
using tarnwickd::Role;

// Drives a real HTTP door over loopback and checks which requests each role may make, and what the
// door's history, status, event stream, metrics and health then report. A test sets the fixture's
// options or tokens first and calls Start afterwards, because the door is built from those options
// on its first use. Requests go out through Exchange, which also turns the door's loop until the
// server closes the connection, so no second thread is involved. StatusOf and BodyOf then split
// the raw answer, and the checks compare it with the fixture's recorded port writes, entry,
// history and report stub.
constexpr const char* kViewerToken = "viewer0123456789viewer0123456789";
constexpr const char* kOperatorToken = "operator0123456789operator012345";
constexpr const char* kAdminToken = "admin0123456789admin0123456789ab";

// The result ends in its own CRLF because Request pastes extra headers in verbatim; further header
// lines can be appended straight after it.
std::string Bearer(const std::string& token) {
    return "Authorization: Bearer " + token + "\r\n";
}

// Cuts at the first blank line, which ends the headers, and skips its four characters. An answer
// without one gives an empty string, which the JSON parser rejects by throwing.
std::string BodyOf(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Reads the three digits after "HTTP/1.1 ", which is nine characters long: "HTTP/1.1 403 ..."
// gives 403. An answer too short to hold them, such as the empty one from a connection closed
// without a reply, gives 0, which matches no expected status.
unsigned StatusOf(const std::string& answer) {
    return answer.size() > 12 ? static_cast<unsigned>(std::stoul(answer.substr(9, 3))) : 0;
}

// A door with a viewer, an operator of relay 3 and an admin.
class HttpDoorRoles : public HttpDoorOnLoopback {
protected:
    HttpDoorRoles() {
        // The number beside each role is a relay mask with relay 1 in the lowest bit: 0x04 is 1 <<
        // 2, relay 3 alone, and 0xFF is all eight. Setting the tokens here is early enough, since
        // the base class builds the door only when a test first asks for it.
        options_.tokens = {{"watcher", kViewerToken, {Role::kViewer, 0xFF}},
                           {"bench3", kOperatorToken, {Role::kOperator, 0x04}},
                           {"boss", kAdminToken, {Role::kAdmin, 0xFF}}};
    }

    std::string Json(const std::string& token, const std::string& method, const std::string& path,
                     const std::string& body) {
        return Exchange(
            Request(method, path, body, Bearer(token) + "Content-Type: application/json\r\n"));
    }

    // Values the recording port saw written to 888, the address the executor drives, since the
    // last ClearCalls. An empty list means that no command reached the relays.
    std::vector<std::uint32_t> DataWrites() const { return port_.WritesTo(888); }
};

TEST_F(HttpDoorRoles, EachSwitchingPathRefusesWhatTheRoleDoesNotAllow) {
    Start();
    struct Case {
        const char* what;
        const char* token;
        const char* method;
        const char* path;
        const char* type;
        const char* body;
        unsigned status;
    };
    // The refusals cover both ways a role can fall short: the viewer may not switch at all, while
    // the operator is stopped by relay 1, by switching all relays, and by locking even its own
    // relay 3. The last row is the one that succeeds, showing that the operator's token does work.
    const Case cases[] = {
        {"viewer, relays", kViewerToken, "POST", "/api/v1/relays", "application/json",
         R"({"action":"on","relays":[3]})", 403},
        {"viewer, commands", kViewerToken, "POST", "/api/v1/commands", "application/json",
         R"({"command":"on","relays":[3]})", 403},
        {"viewer, labgrid", kViewerToken, "PUT", "/relay/3/value", "text/plain", "1", 403},
        {"operator off its relay", kOperatorToken, "PUT", "/relay/1/value", "text/plain", "1", 403},
        {"operator, all", kOperatorToken, "POST", "/api/v1/all", "application/json",
         R"({"on":true})", 403},
        {"operator's lock", kOperatorToken, "POST", "/api/v1/commands", "application/json",
         R"({"command":"lock","relay":3,"reason":"DUT in the oven"})", 403},
        {"operator on its relay", kOperatorToken, "PUT", "/relay/3/value", "text/plain", "1", 204},
    };
    for (const Case& c : cases) {
        // Forgets the writes of earlier rows, so that the check for no writes below speaks of this
        // request alone.
        port_.ClearCalls();
        const std::string answer = Exchange(Request(
            c.method, c.path, c.body, Bearer(c.token) + "Content-Type: " + c.type + "\r\n"));
        EXPECT_EQ(StatusOf(answer), c.status) << c.what << ": " << answer;
        if (c.status == 403) {
            EXPECT_FALSE(nlohmann::json::parse(BodyOf(answer)).value("error", "").empty())
                << c.what;
            EXPECT_TRUE(DataWrites().empty()) << c.what << ": a forbidden command latched";
        }
    }
    // Only relay 3 is on, bit 2, from the last row; a refused row that had switched anything else
    // would show up here.
    EXPECT_EQ(entry_.RelayByte(), 0x04);
}

TEST_F(HttpDoorRoles, AnAdminLocksAndUnlocks) {
    Start();
    const std::string lock = Json(kAdminToken, "POST", "/api/v1/commands",
                                  R"({"command":"lock","relay":2,"reason":"DUT in the oven"})");
    ASSERT_EQ(StatusOf(lock), 200u) << lock;
    // The array counts from 0 and the relays from 1, so relay 2 is at index 1.
    EXPECT_EQ(nlohmann::json::parse(BodyOf(lock))["locks"][1], "DUT in the oven") << lock;
    const std::string refused =
        Json(kAdminToken, "POST", "/api/v1/relays", R"({"action":"on","relays":[2]})");
    // 409 and not 403: the role permits the command, but the state of the relay stands in its way.
    EXPECT_EQ(StatusOf(refused), 409u) << "the lock holds for its admin too: " << refused;
    const std::string unlock =
        Json(kAdminToken, "POST", "/api/v1/commands", R"({"command":"unlock","relay":2})");
    ASSERT_EQ(StatusOf(unlock), 200u) << unlock;
    EXPECT_EQ(nlohmann::json::parse(BodyOf(unlock))["locks"][1], nullptr) << unlock;
}

TEST_F(HttpDoorRoles, TheHistoryKeepsWhoAndWhatTheRoleRefused) {
    Start();
    ASSERT_EQ(
        StatusOf(Json(kViewerToken, "POST", "/api/v1/relays", R"({"action":"on","relays":[5]})")),
        403u);
    ASSERT_EQ(
        StatusOf(Json(kOperatorToken, "POST", "/api/v1/relays", R"({"action":"on","relays":[3]})")),
        200u);
    const std::string answer =
        Exchange(Request("GET", "/api/v1/history", "", Bearer(kViewerToken)));
    ASSERT_EQ(StatusOf(answer), 200u) << answer;
    const auto entries = nlohmann::json::parse(BodyOf(answer))["entries"];
    // Two entries for two commands: the refused one is kept as well, and the history request
    // itself adds none to its own answer.
    ASSERT_EQ(entries.size(), 2u) << answer;
    const auto& forbidden = entries[0];  // oldest first
    EXPECT_EQ(forbidden["outcome"], "forbidden");
    EXPECT_EQ(forbidden["refused_by"], "role");
    EXPECT_EQ(forbidden["relays"], nlohmann::json::array({5}));
    const auto& latched = entries[1];
    EXPECT_EQ(latched["outcome"], "latched");
    EXPECT_EQ(latched["after"], 0x04);
    // The refused and the accepted command must name their caller equally fully. The type of the
    // pairs is taken from the first element, which is why only that one is spelled out.
    for (const auto& [entry, user] : {std::pair{forbidden, "watcher"}, {latched, "bench3"}}) {
        EXPECT_EQ(entry["door"], "http");
        EXPECT_EQ(entry["user"], user);
        EXPECT_EQ(entry["login"], "token");
        EXPECT_EQ(entry["address"], "127.0.0.1");
        EXPECT_EQ(entry["caller"], std::string("token ") + user + " from 127.0.0.1");
    }
}

TEST_F(HttpDoorOnLoopback, TheHistoryIsFilteredByRelayAndLimited) {
    Start();
    // Leaves four entries, oldest first: on 1, on 2, off 1, on 3. No tokens are configured in this
    // test, so the requests need no Authorization header.
    for (const auto& [relay, value] : {std::pair{"1", "1"}, {"2", "1"}, {"1", "0"}, {"3", "1"}}) {
        ASSERT_EQ(StatusOf(Exchange(Request("PUT", std::string("/relay/") + relay + "/value", value,
                                            "Content-Type: text/plain\r\n"))),
                  204u);
    }
    struct Case {
        const char* query;
        unsigned status;
        std::vector<std::string> commands;  // or the error's words
    };
    // A limit keeps the newest entries but still lists them oldest first. The relay filter applies
    // before the limit: "?relay=1&limit=1" gives "off 1", whereas limiting first would keep only
    // "on 3" and then filter it away. Relay 4 is valid but was not switched, so its list is empty
    // and not an error. Limits of 1000 and 1001 mark the upper bound, and an unknown parameter is
    // refused by name.
    const Case cases[] = {
        {"", 200, {"on 1", "on 2", "off 1", "on 3"}},
        {"?limit=2", 200, {"off 1", "on 3"}},
        {"?relay=1", 200, {"on 1", "off 1"}},
        {"?relay=1&limit=1", 200, {"off 1"}},
        {"?relay=4", 200, {}},
        {"?limit=1000", 200, {"on 1", "on 2", "off 1", "on 3"}},
        {"?limit=0", 400, {"limit"}},
        {"?limit=1001", 400, {"limit"}},
        {"?limit=2x", 400, {"limit"}},
        {"?limit=", 400, {"limit"}},
        {"?relay=9", 400, {"relay"}},
        {"?relay=pump", 400, {"relay"}},
        {"?relays=1", 400, {"relays"}},
    };
    for (const Case& c : cases) {
        const std::string answer =
            Exchange(Request("GET", std::string("/api/v1/history") + c.query));
        ASSERT_EQ(StatusOf(answer), c.status) << c.query << ": " << answer;
        const auto body = nlohmann::json::parse(BodyOf(answer));
        if (c.status != 200) {
            // For a refused query the first element of commands holds a word that the error text
            // must contain.
            EXPECT_NE(body["error"].get<std::string>().find(c.commands[0]), std::string::npos)
                << c.query << ": " << answer;
            continue;
        }
        std::vector<std::string> commands;
        for (const auto& entry : body["entries"]) {
            commands.push_back(entry["command"]);
        }
        EXPECT_EQ(commands, c.commands) << c.query;
    }
}

TEST_F(HttpDoorOnLoopback, TheStatusAndTheStreamsSayWhoSwitchedEachRelayLast) {
    options_.tokens = {{"ci", kToken}};
    Start();
    // The stream is opened by hand because OpenStream sends no Authorization header, which this
    // door, having a token, asks for.
    const int stream = Connect();
    const std::string open =
        std::string("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n") + Bearer(kToken) + "\r\n";
    ASSERT_EQ(send(stream, open.data(), open.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(open.size()));
    ASSERT_NE(ReadUntil(stream,
                        [](const std::string& got) { return got.find("event: state") != got.npos; })
                  .find("\"last_switched\":[null,null,null,null,null,null,null,null]"),
              std::string::npos);
    ASSERT_EQ(StatusOf(Exchange(Request("PUT", "/relay/2/value", "1",
                                        Bearer(kToken) + "Content-Type: text/plain\r\n"))),
              204u);
    // The latch's event is told once the entry has recorded who latched it.
    const std::string latch = ReadUntil(stream, [](const std::string& got) {
        return got.find("event: latch") != got.npos && got.rfind("\n\n") > got.find("event: latch");
    });
    close(stream);
    // Starts the search at the latch event, so that the data line of an earlier event is not
    // taken. The JSON runs from after the six characters of "data: " to the end of that line: with
    // data at 20 and the newline at 50, 24 characters from 26 on.
    const std::size_t data = latch.find("data: ", latch.find("event: latch"));
    ASSERT_NE(data, std::string::npos) << latch;
    const auto event =
        nlohmann::json::parse(latch.substr(data + 6, latch.find('\n', data) - data - 6));
    const std::string answer = Exchange(Request("GET", "/api/v1/status", "", Bearer(kToken)));
    const auto status = nlohmann::json::parse(BodyOf(answer));
    // The event and the status answer must tell the same story, so both go through the same
    // checks.
    for (const auto& [what, json] : {std::pair{"event", event}, {"status", status}}) {
        const auto& last = json["last_switched"];
        ASSERT_EQ(last.size(), 8u) << what << ": " << json;
        EXPECT_EQ(last[0], nullptr) << what;
        EXPECT_EQ(last[1]["door"], "http") << what;
        EXPECT_EQ(last[1]["by"], "token ci") << what;
        EXPECT_EQ(last[1]["at"].get<std::string>().size(), 24u) << what << ": " << last[1];
        // LastSwitched takes the relay's number, 2, while the array uses index 1. When the history
        // has no entry, the comparison is made with JSON null instead of dereferencing an empty
        // result.
        EXPECT_EQ(last[1]["at"], history_.LastSwitched(2)
                                     ? nlohmann::json::parse(tarnwickd::HistoryEntryJson(
                                           *history_.LastSwitched(2)))["at"]
                                     : nlohmann::json())
            << what;
    }
}

TEST_F(HttpDoorOnLoopback, MetricsAndHealthAreReadAsTheCredentialsAndTheOptionSay) {
    struct Case {
        const char* what;
        bool credentials;
        bool metrics_public;
        const char* path;
        std::string headers;
        unsigned status;
    };
    const std::string viewer = Bearer(kViewerToken);
    // With no tokens configured, both reports are open to everyone. Once there is one they need a
    // login, unless metrics_public opens them; the last row shows that the option leaves the
    // status closed.
    const Case cases[] = {
        {"no credentials", false, false, "/metrics", "", 200},
        {"no credentials, health", false, false, "/api/v1/health", "", 200},
        {"no login", true, false, "/metrics", "", 401},
        {"no login, health", true, false, "/api/v1/health", "", 401},
        {"a viewer", true, false, "/metrics", viewer, 200},
        {"a viewer, health", true, false, "/api/v1/health", viewer, 200},
        {"public", true, true, "/metrics", "", 200},
        {"public, health", true, true, "/api/v1/health", "", 200},
        {"public opens the reports only", true, true, "/api/v1/status", "", 401},
    };
    for (const Case& c : cases) {
        // Start reuses an existing door, so the old one must go before the options change, or the
        // next case would still be talking to it.
        door_.reset();
        options_.tokens.clear();
        if (c.credentials) {
            options_.tokens = {{"watcher", kViewerToken, {Role::kViewer, 0xFF}}};
        }
        options_.metrics_public = c.metrics_public;
        Start();
        const std::string answer = Exchange(Request("GET", c.path, "", c.headers));
        EXPECT_EQ(StatusOf(answer), c.status) << c.what << ": " << answer;
        if (c.status == 200 && std::string_view(c.path) == "/metrics") {
            EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
                      std::string::npos)
                << answer;
            // The body must be the stub's text unchanged, down to its last newline.
            EXPECT_EQ(BodyOf(answer), report_.metrics);
        }
    }
}

TEST_F(HttpDoorOnLoopback, HealthIs503WhenThePortDoesNotAnswer) {
    Start();
    report_.health.port_address = 888;
    report_.health.doors = {{"http", "listening", true, 1}};
    // The report changes between two requests to the same running door, so the second answer shows
    // that health is read afresh and not kept from Start. The 503 still carries the full JSON
    // body.
    for (const bool answers : {true, false}) {
        report_.health.port_answers = answers;
        report_.health.port_failures = answers ? 0 : 3;
        const std::string answer = Exchange(Request("GET", "/api/v1/health"));
        EXPECT_EQ(StatusOf(answer), answers ? 200u : 503u) << answer;
        const auto body = nlohmann::json::parse(BodyOf(answer));
        EXPECT_EQ(body["status"], answers ? "ok" : "failing");
        EXPECT_EQ(body["port"]["failures"], answers ? 0 : 3);
    }
}

}  // namespace
