/*
 * Counts what the service does and renders the counts, with a snapshot of the present state, as
 * one page in the Prometheus text format. Recorded, Latched and PulseEnded only add to counters in
 * memory, which start at 0 with the object; Text changes none of them and takes the rest from the
 * Now it is given. No lock is taken here, so the callers must keep updates and Text from running
 * at the same time.
 */
#include "tarnwickd/service_metrics.h"

#include <cstdio>

namespace tarnwickd {
namespace {

// The outcomes and refusals every scrape shows, at 0 until they happen,
// so that a rate over them never starts from nothing.
constexpr std::array<Outcome, 6> kOutcomes{Outcome::kLatched,   Outcome::kUnchanged,
                                           Outcome::kLocksSet,  Outcome::kRefused,
                                           Outcome::kForbidden, Outcome::kDropped};
// A reason outside this list still shows once it has been counted, as Text adds it from refusals_;
// the list only sets which reasons are shown at 0 before that.
constexpr std::array<const char*, 8> kRefusals{"lock", "hold",     "interlock", "service",
                                               "role", "stopping", "unbound",   "wait"};

// A label value as the text format needs it: backslash, quote and newline
// escaped.
std::string Escaped(std::string_view value) {
    // A raw quote or newline, which a relay's name may hold, would end the label or the line early
    // and spoil the scrape. Other bytes, UTF-8 among them, pass as they are.
    std::string text;
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            text += '\\';
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    return text;
}

// Nine significant digits without padding, so the bucket bound 0.0001 reads 0.0001 and 0.05 reads
// 0.05. The longest result, with sign and a three-digit exponent, is 16 characters and fits the
// buffer.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Starts a metric family: its samples must follow directly, before the next call. The help text
// goes in unescaped, so it must hold no newline or backslash.
void Family(std::string& text, const char* name, const char* type, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

void ServiceMetrics::Recorded(const HistoryEntry& entry) {
    if (entry.door == "service") {
        return;  // timed work, not a command
    }
    // A door and outcome not seen before get their entry here, from 0.
    ++commands_[{entry.door, std::string(OutcomeName(entry.outcome))}];
    // A dropped command counts under its outcome above but not as a refusal, even if refused_by is
    // set.
    if (!entry.refused_by.empty() && entry.outcome != Outcome::kDropped) {
        ++refusals_[entry.refused_by];
    }
}

void ServiceMetrics::Latched(const relayops::Latch& latch) {
    // XOR leaves the bits that differ, whichever way they went: 0x05 before and 0x06 after give
    // 0x03, so on and off both count, and a latch that repeats the same byte adds nothing.
    const auto changed = static_cast<std::uint8_t>(latch.before ^ latch.after);
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if ((changed & relayops::RelayMask(relay)) != 0) {
            ++switches_[static_cast<std::size_t>(relay - 1)];
        }
    }
}

void ServiceMetrics::PulseEnded(std::chrono::nanoseconds overrun) {
    const double seconds = std::chrono::duration<double>(overrun).count();
    // A pulse that ended early counts as 0 late. A negative value would make the histogram's sum
    // fall, which a scraper takes for a restart.
    const double late = seconds > 0 ? seconds : 0;
    // The buckets are cumulative, as the text format wants them, so there is no break at the first
    // match: 3 ms late adds to the 0.005, 0.01 and 0.05 buckets. At 0.2 s no bucket matches and
    // only the count and the sum grow.
    for (std::size_t bucket = 0; bucket < kOverrunBuckets.size(); ++bucket) {
        if (late <= kOverrunBuckets[bucket]) {
            ++overrun_buckets_[bucket];
        }
    }
    ++overrun_count_;
    overrun_sum_ += late;
}

std::string ServiceMetrics::Text(const Now& now) const {
    std::string text;
    Family(text, "tarnwick_relay_on", "gauge", "Whether the relay's load is on (1) or off (0).");
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        // Without names the label is left empty. The conditional makes a temporary string, which
        // the const reference keeps alive to the end of the loop body.
        const std::string& name =
            now.names ? (*now.names)[static_cast<std::size_t>(relay - 1)] : std::string();
        text += "tarnwick_relay_on{relay=\"" + std::to_string(relay) + "\",name=\"" +
                Escaped(name) + "\"} " + (relayops::RelayIsOn(now.byte, relay) ? "1" : "0") + "\n";
    }
    Family(text, "tarnwick_relay_switches_total", "counter",
           "Times the relay changed state since the service started (its contacts' wear).");
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        text += "tarnwick_relay_switches_total{relay=\"" + std::to_string(relay) + "\"} " +
                std::to_string(switches_[static_cast<std::size_t>(relay - 1)]) + "\n";
    }
    Family(text, "tarnwick_commands_total", "counter", "Commands by door and what became of them.");
    // Zeros for each door now in the health report go in first and the real counts overwrite them.
    // A door that has counts but is missing from the report is still shown, so its counter does
    // not vanish between scrapes.
    std::map<std::pair<std::string, std::string>, std::uint64_t> commands;
    for (const DoorHealth& door : now.health.doors) {
        for (const Outcome outcome : kOutcomes) {
            commands[{door.door, std::string(OutcomeName(outcome))}] = 0;
        }
    }
    for (const auto& [key, count] : commands_) {
        commands[key] = count;
    }
    for (const auto& [key, count] : commands) {
        text += "tarnwick_commands_total{door=\"" + Escaped(key.first) + "\",outcome=\"" +
                key.second + "\"} " + std::to_string(count) + "\n";
    }
    Family(text, "tarnwick_refusals_total", "counter",
           "Commands refused, by the rule, the role or the service's state that refused them.");
    std::map<std::string, std::uint64_t> refusals;
    for (const char* reason : kRefusals) {
        refusals[reason] = 0;
    }
    for (const auto& [reason, count] : refusals_) {
        refusals[reason] = count;
    }
    for (const auto& [reason, count] : refusals) {
        text += "tarnwick_refusals_total{reason=\"" + Escaped(reason) + "\"} " +
                std::to_string(count) + "\n";
    }
    Family(text, "tarnwick_port_up", "gauge", "Whether the parallel port takes writes.");
    text += std::string("tarnwick_port_up ") + (now.health.port_answers ? "1" : "0") + "\n";
    Family(text, "tarnwick_port_failures_total", "counter",
           "Port accesses that went nowhere (a device that stopped answering).");
    text += "tarnwick_port_failures_total " + std::to_string(now.health.port_failures) + "\n";
    Family(text, "tarnwick_pulse_overrun_seconds", "histogram",
           "How much later than its length each pulse ended.");
    for (std::size_t bucket = 0; bucket < kOverrunBuckets.size(); ++bucket) {
        text += "tarnwick_pulse_overrun_seconds_bucket{le=\"" + Number(kOverrunBuckets[bucket]) +
                "\"} " + std::to_string(overrun_buckets_[bucket]) + "\n";
    }
    // The +Inf bucket takes in every pulse, so it is the count itself, and the two must stay
    // equal.
    text += "tarnwick_pulse_overrun_seconds_bucket{le=\"+Inf\"} " + std::to_string(overrun_count_) +
            "\n";
    text += "tarnwick_pulse_overrun_seconds_sum " + Number(overrun_sum_) + "\n";
    text += "tarnwick_pulse_overrun_seconds_count " + std::to_string(overrun_count_) + "\n";
    Family(text, "tarnwick_clients", "gauge", "Clients connected, by door.");
    for (const DoorHealth& door : now.health.doors) {
        text += "tarnwick_clients{door=\"" + Escaped(door.door) + "\"} " +
                std::to_string(door.clients) + "\n";
    }
    // The family's header is written inside the test, so a service without an mqtt door shows no
    // such metric at all, rather than one at 0 that looks like a lost connection.
    for (const DoorHealth& door : now.health.doors) {
        if (door.door == "mqtt") {
            Family(text, "tarnwick_mqtt_connected", "gauge",
                   "Whether the service is connected to its MQTT broker.");
            text += std::string("tarnwick_mqtt_connected ") + (door.serving ? "1" : "0") + "\n";
        }
    }
    Family(text, "tarnwick_latch_queue_length", "gauge", "Commands waiting for their latch.");
    text += "tarnwick_latch_queue_length " + std::to_string(now.waiting) + "\n";
    Family(text, "tarnwick_start_time_seconds", "gauge",
           "When the service started, in seconds since the epoch.");
    text += "tarnwick_start_time_seconds " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(now.started.time_since_epoch())
                    .count()) +
            "\n";
    Family(text, "tarnwick_build_info", "gauge", "The service's version, as a label.");
    // The value is a constant 1; the version is in the label, where queries can join on it.
    text += "tarnwick_build_info{version=\"" + Escaped(now.version) + "\"} 1\n";
    return text;
}

}  // namespace tarnwickd
