/*
 * Feeds hand-made events and a snapshot of the current state to the service's metrics, then looks
 * for whole lines in the Prometheus text they produce. Counters build up from the events, while
 * gauges such as the relay byte, the clients and the queue length come from the snapshot given at
 * rendering. Separate tests check the health verdict with its JSON and the reading back of role
 * names.
 */
#include <gtest/gtest.h>

#include <string>

#include "tarnwickd/origin.h"
#include "tarnwickd/service_metrics.h"
#include "tarnwickd/service_report.h"

// The metrics' counts as Prometheus reads them, and the health's verdict.
namespace {

using tarnwickd::HistoryEntry;
using tarnwickd::Outcome;

HistoryEntry Command(std::string door, Outcome outcome, std::string refused_by = {}) {
    HistoryEntry entry;
    entry.door = std::move(door);
    entry.outcome = outcome;
    entry.refused_by = std::move(refused_by);
    return entry;
}

// Matches a whole line, so that a value of 1 is not found inside 10. The text therefore needs a
// newline before its first line, which the caller adds.
bool Has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(ServiceMetricsTest, CountsSwitchesCommandsRefusalsAndOverruns) {
    tarnwickd::ServiceMetrics metrics;
    // Each pair is the byte before and after. 0x00 to 0x05 switches relays 1 and 3, and 0x05 to
    // 0x04 switches relay 1 again, which gives the totals 2 and 1 expected below.
    metrics.Latched({0x00, 0x05});
    metrics.Latched({0x05, 0x04});
    metrics.Recorded(Command("socket", Outcome::kLatched));
    metrics.Recorded(Command("http", Outcome::kForbidden, "role"));
    metrics.Recorded(Command("http", Outcome::kRefused, "lock"));
    // Counts under the outcome "dropped", but its reason must not turn up among the refusals.
    metrics.Recorded(Command("socket", Outcome::kDropped, "hung-up"));
    metrics.Recorded(Command("service", Outcome::kLatched));  // timed work
    // Buckets are cumulative: 300 µs falls within 0.0005 s and so counts in each larger bucket
    // too, while 20 ms first counts at 0.05 s. Hence 1, 1, 2 and 2 below.
    metrics.PulseEnded(std::chrono::microseconds(300));
    metrics.PulseEnded(std::chrono::milliseconds(20));

    tarnwickd::ServiceMetrics::Now now;
    // Quotes and backslashes must be escaped in a Prometheus label. The snapshot takes only a
    // pointer to the names, so they have to live until the text is made.
    const relayops::RelayNames names{"DUT \"a\"\\b"};
    now.byte = 0x04;
    now.names = &names;
    now.health.port_answers = false;
    now.health.port_failures = 2;
    now.health.doors = {{"socket", "listening", true, 3},
                        {"http", "listening", true, 1},
                        {"mqtt", "connecting", false, 0}};
    now.waiting = 7;
    now.version = "1.0.0";
    const std::string text = "\n" + metrics.Text(now);

    // The lines with 0 matter as well: a relay, door or reason without events still has its
    // series.
    const char* lines[] = {
        "tarnwick_relay_on{relay=\"1\",name=\"DUT \\\"a\\\"\\\\b\"} 0",
        "tarnwick_relay_on{relay=\"3\",name=\"\"} 1",
        "tarnwick_relay_switches_total{relay=\"1\"} 2",
        "tarnwick_relay_switches_total{relay=\"3\"} 1",
        "tarnwick_relay_switches_total{relay=\"2\"} 0",
        "tarnwick_commands_total{door=\"socket\",outcome=\"latched\"} 1",
        "tarnwick_commands_total{door=\"socket\",outcome=\"dropped\"} 1",
        "tarnwick_commands_total{door=\"http\",outcome=\"forbidden\"} 1",
        "tarnwick_commands_total{door=\"mqtt\",outcome=\"latched\"} 0",
        "tarnwick_refusals_total{reason=\"role\"} 1",
        "tarnwick_refusals_total{reason=\"lock\"} 1",
        "tarnwick_refusals_total{reason=\"interlock\"} 0",
        "tarnwick_port_up 0",
        "tarnwick_port_failures_total 2",
        "tarnwick_pulse_overrun_seconds_bucket{le=\"0.0005\"} 1",
        "tarnwick_pulse_overrun_seconds_bucket{le=\"0.01\"} 1",
        "tarnwick_pulse_overrun_seconds_bucket{le=\"0.05\"} 2",
        "tarnwick_pulse_overrun_seconds_bucket{le=\"+Inf\"} 2",
        "tarnwick_pulse_overrun_seconds_count 2",
        "tarnwick_clients{door=\"socket\"} 3",
        "tarnwick_mqtt_connected 0",
        "tarnwick_latch_queue_length 7",
        "tarnwick_build_info{version=\"1.0.0\"} 1",
    };
    for (const char* line : lines) {
        EXPECT_TRUE(Has(text, line)) << line << " is not in:" << text;
    }
    EXPECT_EQ(text.find("door=\"service\""), std::string::npos)
        << "timed work counted as a command";
    EXPECT_EQ(text.find("hung-up"), std::string::npos) << "a hang-up counted as a refusal";
}

TEST(ServiceHealthTest, ALostPortFailsTheHealthAndEachDoorIsTold) {
    tarnwickd::ServiceHealth health;
    health.port_address = 0x378;
    health.doors = {{"socket", "listening", true, 1}};
    EXPECT_TRUE(health.Healthy());
    EXPECT_NE(tarnwickd::HealthJson(health).find(R"("status":"ok")"), std::string::npos);
    // Only the port changes here. The door still serves, and that does not keep the verdict from
    // failing.
    health.port_answers = false;
    EXPECT_FALSE(health.Healthy());
    const std::string json = tarnwickd::HealthJson(health);
    EXPECT_NE(json.find(R"("status":"failing")"), std::string::npos) << json;
    // Searched as raw text, so the order of the fields is part of the check.
    EXPECT_NE(json.find(R"({"door":"socket","state":"listening","serving":true,"clients":1})"),
              std::string::npos)
        << json;
}

TEST(RoleTest, RoleNamesReadBack) {
    for (const tarnwickd::Role role :
         {tarnwickd::Role::kViewer, tarnwickd::Role::kOperator, tarnwickd::Role::kAdmin}) {
        EXPECT_EQ(tarnwickd::RoleNamed(tarnwickd::RoleName(role)), role);
    }
    // Names are case-sensitive, and an unknown one gives no role instead of a default.
    EXPECT_EQ(tarnwickd::RoleNamed("Admin"), std::nullopt);
    EXPECT_EQ(tarnwickd::RoleNamed("root"), std::nullopt);
}

}  // namespace
