/*
 * Checks the JSON from which Home Assistant sets up a switch for a relay. mqtt::Topics is made
 * from the board name and the discovery prefix, and DiscoveryConfigJson joins it with the relay's
 * number and display name. The tests parse the text back instead of comparing it, so the order of
 * keys and the spacing are free to change.
 */
#include "mqtt/discovery.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

TEST(Discovery, ConfigHoldsWhatHomeAssistantNeedsForASwitch) {
    const mqtt::Topics topics("bench-07", "homeassistant");
    const json config = json::parse(
        mqtt::DiscoveryConfigJson(topics, "bench-07", 3, "Bench PSU", TARNWICK_VERSION));
    EXPECT_EQ(config.at("name"), "Bench PSU");
    // Made from the board and the relay number, not from the display name, so renaming a relay
    // does not turn it into a new entity.
    EXPECT_EQ(config.at("unique_id"), "tarnwick_bench-07_3");
    EXPECT_EQ(config.at("object_id"), "tarnwick_bench-07_3");
    EXPECT_EQ(config.at("command_topic"), "tarnwick/bench-07/relay/3/set");
    EXPECT_EQ(config.at("state_topic"), "tarnwick/bench-07/relay/3/state");
    EXPECT_EQ(config.at("availability_topic"), "tarnwick/bench-07/availability");
    EXPECT_EQ(config.at("payload_available"), "online");
    EXPECT_EQ(config.at("payload_not_available"), "offline");
    EXPECT_EQ(config.at("payload_on"), "ON");
    EXPECT_EQ(config.at("payload_off"), "OFF");
    EXPECT_EQ(config.at("state_on"), "ON");
    EXPECT_EQ(config.at("state_off"), "OFF");
    EXPECT_EQ(config.at("qos"), 1);
    // A retained command would be delivered again each time the bridge subscribes, and would
    // switch the relay without anyone asking.
    EXPECT_EQ(config.at("retain"), false);
    EXPECT_EQ(config.at("optimistic"), false);
    const json& device = config.at("device");
    EXPECT_EQ(device.at("identifiers"), json::array({"tarnwick_bench-07"}));
    EXPECT_EQ(device.at("sw_version"), TARNWICK_VERSION);
    EXPECT_EQ(device.at("name"), "Tarnwick bench-07");
    EXPECT_EQ(device.at("manufacturer"), "Tarnwick");
    EXPECT_FALSE(device.at("model").get<std::string>().empty());
}

TEST(Discovery, EveryRelayIsItsOwnEntityOnOneDevice) {
    const mqtt::Topics topics("b", "homeassistant");
    const json first = json::parse(mqtt::DiscoveryConfigJson(topics, "b", 1, "Relay 1", "v"));
    const json last = json::parse(mqtt::DiscoveryConfigJson(topics, "b", 8, "Relay 8", "v"));
    EXPECT_NE(first.at("unique_id"), last.at("unique_id"));
    EXPECT_NE(first.at("command_topic"), last.at("command_topic"));
    // Home Assistant groups entities by their device block, so it must be the same for all relays
    // of a board.
    EXPECT_EQ(first.at("device"), last.at("device"));
}

TEST(Discovery, NamesFromTheConfigFileStayValidJson) {
    const mqtt::Topics topics("b", "homeassistant");
    for (const std::string name :
         {"Quote \" and \\ back", "tab\there", "bell\x07", "Netzteil \xc3\xa4"}) {
        const std::string text = mqtt::DiscoveryConfigJson(topics, "b", 2, name, "v");
        // Stops here on bad text, as json::parse would throw. The comparison after it shows that
        // escaping the quote, the backslash and the control characters is undone by parsing.
        ASSERT_TRUE(json::accept(text)) << text;
        EXPECT_EQ(json::parse(text).at("name"), name);
    }
}

TEST(Discovery, ANameThatIsNotUtf8StillMakesValidJson) {
    // The options refuse such names; should one get here all the same, Home
    // Assistant must still get a config it can read.
    const mqtt::Topics topics("b", "homeassistant");
    // 0xE4 opens a three-byte sequence in UTF-8 but is the last byte here, so the name is not
    // valid. The expected result has U+FFFD, the bytes EF BF BD, in its place and keeps the rest.
    const std::string text = mqtt::DiscoveryConfigJson(topics, "b", 2, "Netzteil \xe4", "v");
    ASSERT_TRUE(json::accept(text)) << text;
    EXPECT_EQ(json::parse(text).at("name"), "Netzteil \xef\xbf\xbd");
}

}  // namespace
