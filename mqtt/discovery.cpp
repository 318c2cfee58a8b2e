#include "mqtt/discovery.h"

#include <cstdio>

namespace mqtt {

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    quoted += escaped;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

std::string DiscoveryConfigJson(const Topics& topics, const std::string& board, int relay,
                                const std::string& name, const std::string& version) {
    const auto field = [](const char* key, const std::string& value) {
        return std::string("\"") + key + "\": " + JsonString(value);
    };
    // Commands are never retained: a retained command would switch the relay
    // again on every reconnect.
    return "{" + field("name", name) + ", " + field("unique_id", topics.UniqueId(relay)) + ", " +
           field("object_id", topics.UniqueId(relay)) + ", " +
           field("command_topic", topics.RelaySet(relay)) + ", " +
           field("state_topic", topics.RelayState(relay)) + ", " +
           field("availability_topic", topics.Availability()) + ", " +
           field("payload_available", "online") + ", " + field("payload_not_available", "offline") +
           ", " + field("payload_on", "ON") + ", " + field("payload_off", "OFF") + ", " +
           field("state_on", "ON") + ", " + field("state_off", "OFF") +
           ", \"qos\": 1, \"retain\": false, \"optimistic\": false, " +
           "\"device\": {\"identifiers\": [" + JsonString(topics.DeviceId()) + "], " +
           field("name", "Tarnwick " + board) + ", " + field("manufacturer", "Tarnwick") + ", " +
           field("model", "Parallel-port relay board") + ", " + field("sw_version", version) + "}}";
}

}  // namespace mqtt
