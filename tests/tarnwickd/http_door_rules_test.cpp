// The board's rules as the HTTP door answers them: refusals, power cycles,
// groups, holds with a lease and the relays' details.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "http_door_fixture.h"

namespace {

using httptest::HttpDoorOnLoopback;
using Json = nlohmann::json;

constexpr const char* kJson = "Content-Type: application/json\r\n";
constexpr const char* kReason = "pump being serviced";

// Relay 3 is locked by the profile, relays 1 and 3 are the group "dut",
// relays 1 and 2 the group "bench".
class HttpDoorRules : public HttpDoorOnLoopback {
protected:
    HttpDoorRules() {
        profile_.rules[2].lock = kReason;
        profile_.groups = {{"dut", 0x05}, {"bench", 0x03}};
        executor_.SetProfile(profile_);
    }

    // The status line's code and the body of an answer.
    static unsigned StatusOf(const std::string& answer) {
        return static_cast<unsigned>(std::stoul(answer.substr(9, 3)));
    }
    static std::string BodyOf(const std::string& answer) {
        const std::size_t head_end = answer.find("\r\n\r\n");
        return head_end == std::string::npos ? "" : answer.substr(head_end + 4);
    }
    Json StatusJson(const char* from = nullptr) {
        const std::string answer = Exchange(Request("GET", "/api/v1/status"), from);
        EXPECT_EQ(StatusOf(answer), 200u) << answer;
        return Json::parse(BodyOf(answer));
    }
    std::uint8_t Data() { return port_.ReadRegister(888); }
};

TEST_F(HttpDoorRules, ALockedRelayIs409WithTheReasonAtEverySwitchingPath) {
    Start();
    const std::string requests[] = {
        Request("PUT", "/relay/3/value", "1"),
        Request("PUT", "/relay/dut/value", "1"),
        Request("POST", "/api/v1/relays", R"({"action":"on","relays":[3]})", kJson),
        Request("POST", "/api/v1/relays", R"({"action":"toggle","relays":["dut"]})", kJson),
        Request("PUT", "/api/v1/byte", R"({"byte":4})", kJson),
        Request("POST", "/api/v1/all", R"({"on":true})", kJson),
        Request("POST", "/api/v1/relays/3/pulse", ""),
        Request("POST", "/api/v1/relays/dut/cycle", R"({"ms":100})", kJson),
        Request("POST", "/api/v1/commands", R"({"command":"on","relays":[3]})", kJson),
        Request("POST", "/api/v1/commands",
                R"({"command":"hold","relay":3,"on":true,"lease_ms":1000})", kJson),
    };
    // Answered at once, and after waiting behind another latch.
    for (const bool latch_ahead : {false, true}) {
        for (const std::string& request : requests) {
            if (latch_ahead) {
                ASSERT_TRUE(std::holds_alternative<tarnwickd::CommandEntry::Ticket>(
                    entry_.Submit(relayops::SetByte{0x00}, {"test", "the test"}, nullptr)));
            }
            const std::string answer = Exchange(request);
            EXPECT_EQ(StatusOf(answer), 409u) << latch_ahead << " " << request << answer;
            EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos) << answer;
            const Json error = Json::parse(BodyOf(answer), nullptr, false);
            ASSERT_TRUE(error.is_object()) << answer;
            EXPECT_NE(error.value("error", "").find(kReason), std::string::npos) << answer;
        }
    }
    for (const std::uint32_t written : port_.WritesTo(888)) {
        EXPECT_EQ(written & 0x04, 0u) << "the locked relay was switched";
    }
    EXPECT_EQ(port_.WritesTo(888).size(), std::size(requests)) << "only the test's own latches";
}

TEST_F(HttpDoorRules, ACycleAnswersOnceOffAndLatchesOnAgainAfterItsLength) {
    port_.SetRegister(888, 0x02);
    Start();
    const std::string answer =
        Exchange(Request("POST", "/api/v1/relays/2/cycle", R"({"ms":100})", kJson));
    ASSERT_EQ(StatusOf(answer), 200u) << answer;
    EXPECT_EQ(Json::parse(BodyOf(answer))["byte"], 0x00);
    ASSERT_TRUE(TurnUntil([&] { return port_.WritesTo(888).size() == 2; }));
    EXPECT_EQ(port_.WritesTo(888), (std::vector<std::uint32_t>{0x00, 0x02}));
}

TEST_F(HttpDoorRules, AGroupInLabgridsPathSwitchesInOneLatchAndReadsOnWhenAllAre) {
    Start();
    EXPECT_EQ(BodyOf(Exchange(Request("GET", "/relay/bench/value"))), "0");
    EXPECT_EQ(StatusOf(Exchange(Request("PUT", "/relay/bench/value", "1"))), 204u);
    EXPECT_EQ(port_.WritesTo(888), (std::vector<std::uint32_t>{0x03}));
    EXPECT_EQ(BodyOf(Exchange(Request("GET", "/relay/bench/value"))), "1");
    EXPECT_EQ(StatusOf(Exchange(Request("PUT", "/relay/2/value", "0"))), 204u);
    EXPECT_EQ(BodyOf(Exchange(Request("GET", "/relay/bench/value"))), "0");
}

TEST_F(HttpDoorRules, AHoldIsItsCallersUntilItsLeaseLapsesThenTheRelayIsPutBack) {
    Start();
    const std::string hold =
        Request("POST", "/api/v1/commands",
                R"({"command":"hold","relay":2,"on":true,"lease_ms":1000})", kJson);
    const std::string held = Exchange(hold);
    ASSERT_EQ(StatusOf(held), 200u) << held;
    const Json status = Json::parse(BodyOf(held));
    EXPECT_EQ(status["held_by"][1], "http from 127.0.0.1");
    EXPECT_EQ(status["caller"], "http from 127.0.0.1");
    EXPECT_EQ(Data(), 0x02);

    // Another address is another caller; the holder's next request, on a
    // connection of its own, is the same one and renews the hold.
    const std::string other = Exchange(Request("PUT", "/relay/2/value", "0"), "127.0.0.2");
    EXPECT_EQ(StatusOf(other), 409u) << other;
    EXPECT_NE(BodyOf(other).find("http from 127.0.0.1"), std::string::npos) << other;
    EXPECT_EQ(StatusOf(Exchange(hold)), 200u);
    EXPECT_EQ(StatusJson("127.0.0.2")["held_by"][1], "http from 127.0.0.1");

    // Not held again: the lease runs out and the relay goes back to off.
    ASSERT_TRUE(TurnUntil([&] { return Data() == 0x00; })) << "the hold never lapsed";
    EXPECT_TRUE(StatusJson()["held_by"][1].is_null());
    EXPECT_EQ(StatusOf(Exchange(Request("PUT", "/relay/2/value", "1"), "127.0.0.2")), 204u);
}

TEST_F(HttpDoorRules, AReleaseEndsTheHoldAtOnceAndAHoldWithoutLeaseIsRefused) {
    Start();
    const std::string no_lease = Exchange(
        Request("POST", "/api/v1/commands", R"({"command":"hold","relay":2,"on":true})", kJson));
    EXPECT_EQ(StatusOf(no_lease), 400u) << no_lease;
    EXPECT_NE(BodyOf(no_lease).find("lease_ms"), std::string::npos) << no_lease;
    EXPECT_TRUE(port_.WritesTo(888).empty());

    ASSERT_EQ(StatusOf(Exchange(Request(
                  "POST", "/api/v1/commands",
                  R"({"command":"hold","relay":"bench","on":true,"lease_ms":60000})", kJson))),
              200u);
    EXPECT_EQ(Data(), 0x03);
    const std::string released = Exchange(
        Request("POST", "/api/v1/commands", R"({"command":"release","relay":"bench"})", kJson));
    ASSERT_EQ(StatusOf(released), 200u) << released;
    EXPECT_EQ(Data(), 0x00);
    EXPECT_EQ(Json::parse(BodyOf(released))["held_by"], Json(std::vector<Json>(8, nullptr)));
}

TEST_F(HttpDoorRules, TheStatusAndTheStreamCarryTheDetails) {
    profile_.rules[4].max_on = std::chrono::minutes(1);
    executor_.SetProfile(profile_);
    Start();
    const int stream = OpenStream();
    ASSERT_EQ(StatusOf(Exchange(Request("PUT", "/relay/5/value", "1"))), 204u);
    const Json status = StatusJson();
    EXPECT_EQ(status["locks"][2], kReason);
    EXPECT_TRUE(status["locks"][0].is_null());
    ASSERT_TRUE(status["on_left_ms"][4].is_number()) << status;
    EXPECT_GT(status["on_left_ms"][4].get<int>(), 55'000);
    EXPECT_LE(status["on_left_ms"][4].get<int>(), 60'000);
    EXPECT_TRUE(status["on_left_ms"][0].is_null());

    // The latch's event has them, and so does a lock that latched nothing.
    const std::string latch = ReadUntil(
        stream, [](const std::string& text) { return text.find("event: latch") != text.npos; });
    EXPECT_NE(latch.find("\"on_left_ms\":[null,null,null,null,"), std::string::npos) << latch;
    EXPECT_NE(latch.find(kReason), std::string::npos) << latch;
    const auto locked = entry_.Submit(relayops::LockRelays{0x80, "fan removed"},
                                      {"socket", "pid 1", {}, tarnwickd::Role::kAdmin}, nullptr);
    ASSERT_FALSE(std::get<tarnwickd::Submission>(locked).refused);
    const std::string state = ReadUntil(
        stream, [](const std::string& text) { return text.find("fan removed") != text.npos; });
    EXPECT_NE(state.find("event: state"), std::string::npos) << state;
    EXPECT_NE(state.find("\"fan removed\"]"), std::string::npos) << state;
    close(stream);
}

TEST_F(HttpDoorRules, AnInvertedRelayIsReadAndSwitchedAsItsLoad) {
    // The register holds 0: the inverted relay's load is on.
    profile_.rules[3].inverted = true;
    executor_.SetProfile(profile_);
    Start();
    EXPECT_EQ(BodyOf(Exchange(Request("GET", "/relay/4/value"))), "1");
    EXPECT_EQ(StatusOf(Exchange(Request("PUT", "/relay/4/value", "0"))), 204u);
    EXPECT_EQ(Data(), 0x08);
    EXPECT_EQ(BodyOf(Exchange(Request("GET", "/relay/4/value"))), "0");
    EXPECT_EQ(StatusJson()["byte"], 0x00);
}

}  // namespace
