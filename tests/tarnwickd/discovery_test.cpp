/*
 * Builds the JSON configs that announce relays, pulse and cycle buttons, a relay group and the
 * byte sensor to Home Assistant, parses them back and checks them in two ways. The key sets below
 * serve as allow-lists, so a misspelt or unlisted key fails even when its value is right. The
 * values are compared with literals written out in full, so that a change to a topic or an id
 * shows up as a failure. The fixture gives the tests one set of topics and one device, and configs
 * of different kinds are compared to prove that they describe the same device.
 */
#include "tarnwickd/mqtt/discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "relayops/relay_status.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

using Keys = std::set<std::string>;

// The keys of Home Assistant's documentation that these configs may use,
// full names only. A key outside them is one Home Assistant warns about or
// ignores; `object_id` was dropped in 2026.4 for `default_entity_id`.
//
// "MQTT discovery" page: what every discovered entity may hold.
const Keys kDiscoveryKeys = {"default_entity_id", "device", "origin"};
// "MQTT discovery" page, the origin block.
const Keys kOriginKeys = {"name", "sw_version", "support_url"};
// "MQTT Switch" and "MQTT Button" pages, the device block.
const Keys kDeviceKeys = {"configuration_url", "connections",    "hw_version", "identifiers",
                          "manufacturer",      "model",          "model_id",   "name",
                          "serial_number",     "suggested_area", "sw_version", "via_device"};
// "MQTT Switch" page.
const Keys kSwitchKeys = {
    "availability",
    "availability_mode",
    "availability_template",
    "availability_topic",
    "command_template",
    "command_topic",
    "device_class",
    "enabled_by_default",
    "encoding",
    "entity_category",
    "entity_picture",
    "icon",
    "json_attributes_template",
    "json_attributes_topic",
    "name",
    "optimistic",
    "payload_available",
    "payload_not_available",
    "payload_off",
    "payload_on",
    "platform",
    "qos",
    "retain",
    "state_off",
    "state_on",
    "state_topic",
    "unique_id",
    "value_template",
};
// "MQTT Button" page.
const Keys kButtonKeys = {
    "availability",
    "availability_mode",
    "availability_template",
    "availability_topic",
    "command_template",
    "command_topic",
    "device_class",
    "enabled_by_default",
    "encoding",
    "entity_category",
    "entity_picture",
    "icon",
    "json_attributes_template",
    "json_attributes_topic",
    "name",
    "payload_available",
    "payload_not_available",
    "payload_press",
    "platform",
    "qos",
    "retain",
    "unique_id",
};

// "MQTT Sensor" page.
const Keys kSensorKeys = {
    "availability",
    "availability_mode",
    "availability_template",
    "availability_topic",
    "device_class",
    "enabled_by_default",
    "encoding",
    "entity_category",
    "entity_picture",
    "expire_after",
    "force_update",
    "icon",
    "json_attributes_template",
    "json_attributes_topic",
    "last_reset_value_template",
    "name",
    "options",
    "payload_available",
    "payload_not_available",
    "platform",
    "qos",
    "state_class",
    "state_topic",
    "suggested_display_precision",
    "unique_id",
    "unit_of_measurement",
    "value_template",
};

// Works on a copy, so the shared constant sets stay as they are; a key found in both sets is kept
// once.
Keys Union(const Keys& a, const Keys& b) {
    Keys keys = a;
    keys.insert(b.begin(), b.end());
    return keys;
}

// Every key of `object` is in `allowed`.
void ExpectOnlyKeys(const json& object, const Keys& allowed, const std::string& what) {
    // Looks at the top level of the object only. Nested blocks such as the device need a call of
    // their own, with their own set. EXPECT rather than ASSERT lets one run name each stray key.
    for (const auto& [key, value] : object.items()) {
        EXPECT_TRUE(allowed.contains(key)) << what << " holds '" << key << "'";
    }
}

// The entity's own keys differ by kind, while the discovery keys are common to all kinds, hence
// the union. A config without a device or origin block fails here too, because at() throws when
// the key is missing.
void ExpectOnlyDocumentedKeys(const json& config, const Keys& entity_keys) {
    ExpectOnlyKeys(config, Union(entity_keys, kDiscoveryKeys), "the config");
    ExpectOnlyKeys(config.at("device"), kDeviceKeys, "the device block");
    ExpectOnlyKeys(config.at("origin"), kOriginKeys, "the origin block");
}

class Discovery : public testing::Test {
protected:
    // The name, the topic prefix and the discovery prefix are all different strings, so an
    // expected topic such as tarnwick/bench-07/relay/3/set shows which of them went into it.
    const tarnwickd::Topics topics_{"bench-07", "tarnwick/bench-07", "homeassistant",
                                    "homeassistant/status"};
    // The payloads are capitalised, unlike Home Assistant's defaults of online and offline. A
    // config that left them out, or wrote the defaults, would fail the checks on payload_available
    // and payload_not_available.
    const tarnwickd::DiscoveryDevice device_{"bench-07", TARNWICK_VERSION, "Online", "Offline"};
};

TEST_F(Discovery, SwitchConfigHoldsOnlyDocumentedKeysAndWhatTheSwitchNeeds) {
    // json::parse throws on malformed text, so this line is also the check that the config is
    // valid JSON.
    const json config = json::parse(tarnwickd::SwitchConfigJson(topics_, device_, 3, "Bench PSU"));
    ExpectOnlyDocumentedKeys(config, kSwitchKeys);
    EXPECT_EQ(config.at("name"), "Bench PSU");
    // The unique id keeps the hyphen of bench-07, whereas the entity id below turns it into an
    // underscore. Home Assistant recognises an entity by its unique id, so changing this form
    // would make existing switches appear as new ones.
    EXPECT_EQ(config.at("unique_id"), "tarnwick_bench-07_3");
    // Home Assistant's entity ids are lower case letters, digits and _.
    EXPECT_EQ(config.at("default_entity_id"), "switch.tarnwick_bench_07_3");
    // The relay number stands in the topics as given: 3 leads to relay/3, with no shift to a bit
    // index.
    EXPECT_EQ(config.at("command_topic"), "tarnwick/bench-07/relay/3/set");
    EXPECT_EQ(config.at("state_topic"), "tarnwick/bench-07/relay/3/state");
    EXPECT_EQ(config.at("availability_topic"), "tarnwick/bench-07/availability");
    EXPECT_EQ(config.at("payload_available"), "Online");
    EXPECT_EQ(config.at("payload_not_available"), "Offline");
    EXPECT_EQ(config.at("payload_on"), "ON");
    EXPECT_EQ(config.at("payload_off"), "OFF");
    // state_on and state_off are what Home Assistant looks for on the state topic, payload_on and
    // payload_off what it sends on the command topic. They are separate keys, so both pairs are
    // checked.
    EXPECT_EQ(config.at("state_on"), "ON");
    EXPECT_EQ(config.at("state_off"), "OFF");
    EXPECT_EQ(config.at("qos"), 1);
    // A retained command would stay on the broker and be delivered again at each new subscription,
    // switching the relay with nobody asking.
    EXPECT_EQ(config.at("retain"), false);
    // With optimistic false, Home Assistant waits for the state topic before it shows a change, so
    // the switch displays what was reported and not what was requested.
    EXPECT_EQ(config.at("optimistic"), false);
    const json& device = config.at("device");
    // The identifiers tie the entities together as one device. They carry no relay number, so
    // relay 1 and relay 8 yield the same list.
    EXPECT_EQ(device.at("identifiers"), json::array({"tarnwick_bench-07"}));
    EXPECT_EQ(device.at("sw_version"), TARNWICK_VERSION);
    EXPECT_EQ(device.at("name"), "Tarnwick bench-07");
    // Compares the whole block, which is stricter than the allow-list: support_url is a permitted
    // key, but its presence would fail here.
    EXPECT_EQ(config.at("origin"), (json{{"name", "Tarnwick"}, {"sw_version", TARNWICK_VERSION}}));
}

TEST_F(Discovery, ButtonConfigPressesAPulseOfTheRelaysLength) {
    // The relay number and the pulse length are separate arguments: 3 goes into the ids and the
    // topic, 2500 ms into the payload alone.
    const json config = json::parse(
        tarnwickd::ButtonConfigJson(topics_, device_, 3, "Bench PSU pulse", milliseconds(2500)));
    ExpectOnlyDocumentedKeys(config, kButtonKeys);
    EXPECT_EQ(config.at("name"), "Bench PSU pulse");
    // The suffix keeps the button apart from the switch of the same relay, whose unique id is
    // tarnwick_bench-07_3.
    EXPECT_EQ(config.at("unique_id"), "tarnwick_bench-07_3_pulse");
    EXPECT_EQ(config.at("default_entity_id"), "button.tarnwick_bench_07_3_pulse");
    EXPECT_EQ(config.at("command_topic"), "tarnwick/bench-07/relay/3/pulse");
    // The payload is a JSON string of plain milliseconds. The number 2500, or a text with a unit,
    // would not compare equal.
    EXPECT_EQ(config.at("payload_press"), "2500");
    EXPECT_EQ(config.at("availability_topic"), "tarnwick/bench-07/availability");
    EXPECT_EQ(config.at("payload_available"), "Online");
    EXPECT_EQ(config.at("payload_not_available"), "Offline");
    EXPECT_EQ(config.at("retain"), false);
    // The button sits on the same device as the switches.
    EXPECT_EQ(config.at("device"),
              json::parse(tarnwickd::SwitchConfigJson(topics_, device_, 1, "x")).at("device"));
}

TEST_F(Discovery, CycleButtonIsARestartButtonThatPressesTheCycleTopic) {
    // Unlike the pulse button, this call takes no duration, so the config cannot go stale when the
    // cycle length changes.
    const json config =
        json::parse(tarnwickd::CycleButtonConfigJson(topics_, device_, 3, "Bench PSU power cycle"));
    ExpectOnlyDocumentedKeys(config, kButtonKeys);
    EXPECT_EQ(config.at("name"), "Bench PSU power cycle");
    // The device class makes Home Assistant present the button as one that restarts something.
    EXPECT_EQ(config.at("device_class"), "restart");
    EXPECT_EQ(config.at("unique_id"), "tarnwick_bench-07_3_cycle");
    EXPECT_EQ(config.at("default_entity_id"), "button.tarnwick_bench_07_3_cycle");
    EXPECT_EQ(config.at("command_topic"), "tarnwick/bench-07/relay/3/cycle");
    // The cycle length is the profile's at the press, not the config's.
    EXPECT_EQ(config.at("payload_press"), "PRESS");
    EXPECT_EQ(config.at("availability_topic"), "tarnwick/bench-07/availability");
    EXPECT_EQ(config.at("retain"), false);
    // The reference config uses another relay and a throwaway name, so equality also proves that
    // neither leaks into the device block.
    EXPECT_EQ(config.at("device"),
              json::parse(tarnwickd::SwitchConfigJson(topics_, device_, 1, "x")).at("device"));
}

TEST_F(Discovery, GroupSwitchSwitchesAndShowsTheGroupUnderItsId) {
    const json config =
        json::parse(tarnwickd::GroupSwitchConfigJson(topics_, device_, "bench_20psu", "Bench PSU"));
    ExpectOnlyDocumentedKeys(config, kSwitchKeys);
    EXPECT_EQ(config.at("name"), "Bench PSU");
    // The word group in the id keeps groups and single relays apart: a group whose id was 3 would
    // otherwise collide with relay 3.
    EXPECT_EQ(config.at("unique_id"), "tarnwick_bench-07_group_bench_20psu");
    EXPECT_EQ(config.at("default_entity_id"), "switch.tarnwick_bench_07_group_bench_20psu");
    EXPECT_EQ(config.at("command_topic"), "tarnwick/bench-07/group/bench_20psu/set");
    EXPECT_EQ(config.at("state_topic"), "tarnwick/bench-07/group/bench_20psu/state");
    EXPECT_EQ(config.at("payload_on"), "ON");
    EXPECT_EQ(config.at("state_off"), "OFF");
    EXPECT_EQ(config.at("optimistic"), false);
    EXPECT_EQ(config.at("retain"), false);
    EXPECT_EQ(config.at("device"),
              json::parse(tarnwickd::SwitchConfigJson(topics_, device_, 1, "x")).at("device"));
}

// The sensor has no relay number and no command topic; kSensorKeys does not list command_topic, so
// one would be reported as a stray key.
TEST_F(Discovery, ByteSensorIsADiagnosticOfTheSameDeviceReadFromTheByteState) {
    const json config = json::parse(tarnwickd::ByteSensorConfigJson(topics_, device_));
    ExpectOnlyDocumentedKeys(config, kSensorKeys);
    EXPECT_EQ(config.at("entity_category"), "diagnostic");
    EXPECT_EQ(config.at("unique_id"), "tarnwick_bench-07_byte");
    EXPECT_EQ(config.at("default_entity_id"), "sensor.tarnwick_bench_07_byte");
    // The byte state the bridge publishes on every latch holds the byte in
    // decimal under the key the template reads.
    EXPECT_EQ(config.at("state_topic"), topics_.State());
    // The template and the published state must agree on the key byte. The next check takes that
    // key from the real state text, so a rename on one side alone fails.
    EXPECT_EQ(config.at("value_template"), "{{ value_json.byte }}");
    // 0xA5 is 10 * 16 + 5 = 165. dump() would put quotes around a JSON string, so this also proves
    // that the value is a number.
    EXPECT_EQ(json::parse(relayops::RelaysJson(0xA5)).at("byte").dump(), "165");
    const json relay = json::parse(tarnwickd::SwitchConfigJson(topics_, device_, 1, "x"));
    // Compared with a relay's config rather than with literals: the sensor must become unavailable
    // on the same topic and payloads as the switches.
    for (const char* key :
         {"availability_topic", "payload_available", "payload_not_available", "device", "origin"}) {
        EXPECT_EQ(config.at(key), relay.at(key)) << key;
    }
    // Home Assistant enables an entity when this key is absent, so the sensor shows up without the
    // user having to switch it on.
    EXPECT_FALSE(config.contains("enabled_by_default"));
}

// Takes the two ends of the range, relays 1 and 8. Two entities with one unique id would clash in
// Home Assistant, and two with one command topic would switch together.
TEST_F(Discovery, EveryRelayIsItsOwnEntityOnOneDevice) {
    const json first = json::parse(tarnwickd::SwitchConfigJson(topics_, device_, 1, "Relay 1"));
    const json last = json::parse(tarnwickd::SwitchConfigJson(topics_, device_, 8, "Relay 8"));
    EXPECT_NE(first.at("unique_id"), last.at("unique_id"));
    EXPECT_NE(first.at("default_entity_id"), last.at("default_entity_id"));
    EXPECT_NE(first.at("command_topic"), last.at("command_topic"));
    EXPECT_EQ(first.at("device"), last.at("device"));
}

TEST_F(Discovery, NamesFromTheConfigFileStayValidJson) {
    // The names cover a quote and a backslash, a tab, a bare control character and a two-byte
    // UTF-8 letter. JSON requires the first four to be escaped; the last must come back byte for
    // byte.
    for (const std::string name :
         {"Quote \" and \\ back", "tab\there", "bell\x07", "Netzteil \xc3\xa4"}) {
        const std::string text = tarnwickd::SwitchConfigJson(topics_, device_, 2, name);
        // accept() reports bad text without throwing, so a failure prints the text itself before
        // the parse below could throw.
        ASSERT_TRUE(json::accept(text)) << text;
        EXPECT_EQ(json::parse(text).at("name"), name);
    }
}

TEST_F(Discovery, ANameThatIsNotUtf8StillMakesValidJson) {
    // The options refuse such names; should one get here all the same, Home
    // Assistant must still get a config it can read.
    for (const std::string& text :
         {tarnwickd::SwitchConfigJson(topics_, device_, 2, "Netzteil \xe4"),
          tarnwickd::ButtonConfigJson(topics_, device_, 2, "Netzteil \xe4", milliseconds(1))}) {
        // Both builders are tried, since each puts the name into its own config.
        ASSERT_TRUE(json::accept(text)) << text;
        // The byte E4 opens a three-byte UTF-8 sequence that never continues. It is replaced by
        // U+FFFD, whose UTF-8 form is EF BF BD, and the rest of the name survives.
        EXPECT_EQ(json::parse(text).at("name"), "Netzteil \xef\xbf\xbd");
    }
}

}  // namespace
