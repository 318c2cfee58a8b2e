// tarnwickd behind a real Mosquitto broker that logs everybody in and holds
// them to the ACL the README shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bridge_integration_fixture.h"

namespace {

using bridgetest::BridgeIntegration;
using bridgetest::kAvailability;
using bridgetest::kBase;
using mqtttest::TestBroker;
using mqtttest::TestClient;

// Sets up four accounts on a broker of its own, under the shipped ACL example. SetUp starts only
// the broker; each test starts the service itself, with the arguments it needs.
class AclIntegration : public BridgeIntegration {
protected:
    void SetUp() override {
        BridgeIntegration::SetUp();
        // The -c option creates the password file afresh, so only the first user may have it. Left
        // in place, it would wipe the users added before.
        std::string create = "-c";
        for (const char* user : {"tarnwickd", "homeassistant", "operator", "viewer"}) {
            ASSERT_EQ(std::system(("/usr/bin/mosquitto_passwd -b " + create + " " + folder_ +
                                   "/passwd " + user + " " + Password(user) + " 2>/dev/null")
                                      .c_str()),
                      0);
            create.clear();
        }
        std::ofstream(folder_ + "/tarnwickd.pw") << Password("tarnwickd") << "\n";
        // The tests run against the example file itself, not a copy of its rules, so a change to
        // the example that breaks a role fails here.
        std::ifstream shipped(TARNWICK_ACL_EXAMPLE);
        ASSERT_TRUE(shipped) << TARNWICK_ACL_EXAMPLE;
        std::ostringstream acl;
        acl << shipped.rdbuf()
            // The test clients' markers (TestClient::Subscribe), for every user.
            << "\npattern readwrite tarnwick-test/#\n";
        std::ofstream(folder_ + "/acl") << acl.str();
        // Both files must be complete by now, since the broker gets them as part of its
        // configuration.
        broker_ = std::make_unique<TestBroker>(
            folder_, "password_file " + folder_ + "/passwd\nacl_file " + folder_ + "/acl\n");
        broker_->Start();
    }

    // The password file, the service's own file and the client logins all take the password from
    // here, which keeps them in agreement.
    static std::string Password(const std::string& user) { return user + "-password"; }

    TestClient::Login As(const std::string& user) const { return {"", user, Password(user)}; }

    void StartBridgeAsItsUser(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--username", "tarnwickd", "--password-file",
                                         folder_ + "/tarnwickd.pw"};
        args.insert(args.end(), extra.begin(), extra.end());
        StartBridge(broker_->Url(), args);
    }

    // A pointer, because the broker can be made only after SetUp has written the files it is
    // configured with.
    std::unique_ptr<TestBroker> broker_;
};

// Proves that something did not happen without a fixed sleep: a permitted command follows the
// forbidden ones, and once its effect shows, theirs would have shown too.
TEST_F(AclIntegration, TheViewerSwitchesNothingAndTheOperatorSwitches) {
    StartBridgeAsItsUser();
    TestClient viewer(broker_->Port(), As("viewer"));
    viewer.Subscribe(kAvailability);
    viewer.Subscribe(kBase + "/relay/+/state");
    // The service must be online and have published its states first. Otherwise the viewer's
    // commands might go unheard for want of a listener and the test would pass for the wrong
    // reason.
    ASSERT_TRUE(viewer.WaitForLast(kAvailability, "online")) << Log();
    ASSERT_TRUE(viewer.WaitForLast(kBase + "/relay/5/state", "OFF")) << Log();

    // Any of these would show in the data writes: relay 3 alone is 0x04 and 255 is 0xFF, while the
    // operator's relay 5 is bit 4, 0x10.
    viewer.Publish(kBase + "/relay/3/set", "ON");
    viewer.Publish(kBase + "/relay/3/pulse", "500");
    viewer.Publish(kBase + "/set", "255");
    // The broker answers this only once it has taken the publishes before
    // it: had it passed them on, they would reach the service before the
    // operator's command.
    viewer.Subscribe(kBase + "/state");

    TestClient operator_client(broker_->Port(), As("operator"));
    operator_client.Subscribe(kBase + "/relay/+/state");
    // A state of its own making would fool every viewer.
    operator_client.Publish(kBase + "/relay/2/state", "ON", true);
    operator_client.Publish(kBase + "/relay/5/set", "ON");
    ASSERT_TRUE(WaitForDataWrites({0x10})) << Log();
    // The operator sent the false state of relay 2 before this command, so a broker that let it
    // through would have delivered it to the viewer by the time relay 5 shows ON. The check of
    // relay 2 below relies on that order.
    ASSERT_TRUE(viewer.WaitForLast(kBase + "/relay/5/state", "ON")) << Log();
    EXPECT_TRUE(operator_client.WaitForLast(kBase + "/relay/5/state", "ON")) << Log();
    // Compares the whole list again after the state has come round, so an additional write before
    // or after 0x10 fails.
    EXPECT_EQ(DataWrites(), std::vector<int>{0x10}) << "the viewer's command latched";
    EXPECT_EQ(viewer.Last(kBase + "/relay/2/state"), "OFF") << "the operator wrote a state";
}

TEST_F(AclIntegration, HomeAssistantSeesTheConfigsTheServicePublishedUnderItsUser) {
    // A name from tarnwickd.conf's keys alone, on an empty board profile.
    StartBridgeAsItsUser({"--name.5", "Lamp", "--http-url", "https://relays.lab.example/"});
    TestClient home_assistant(broker_->Port(), As("homeassistant"));
    home_assistant.Subscribe(kAvailability);
    ASSERT_TRUE(home_assistant.WaitForLast(kAvailability, "online")) << Log();
    // The lookup below uses Last and does not wait, so the configs have to be in when Subscribe
    // returns. That is why the test waits for "online" first.
    home_assistant.Subscribe("homeassistant/+/+/config");
    // config("switch", "5") looks up homeassistant/switch/tarnwick_bench_5/config. A missing
    // config becomes an empty object, so it fails a check instead of throwing in the parser.
    const auto config = [&](const std::string& kind, const std::string& id) {
        const std::optional<std::string> text =
            home_assistant.Last("homeassistant/" + kind + "/tarnwick_bench_" + id + "/config");
        return text ? nlohmann::json::parse(*text) : nlohmann::json::object();
    };
    const nlohmann::json sensor = config("sensor", "byte");
    // Has to stop the test here: operator[] on a const json object requires the key to exist.
    ASSERT_FALSE(sensor.empty()) << "not published, or refused by the ACL";
    EXPECT_EQ(sensor["state_topic"], kBase + "/state");
    EXPECT_EQ(sensor["device"]["configuration_url"], "https://relays.lab.example/");
    EXPECT_EQ(config("switch", "5")["name"], "Lamp");
    // A config without this key counts as enabled, hence the default of true. For relay 1 below
    // the same default makes a missing config fail, as false is expected there.
    EXPECT_EQ(config("switch", "5").value("enabled_by_default", true), true);
    // Only relay 5 was given a name; the switch and the pulse button of unnamed relay 1 must be
    // published as disabled.
    for (const auto& [kind, id] : {std::pair{"switch", "1"}, {"button", "1_pulse"}}) {
        EXPECT_EQ(config(kind, id).value("enabled_by_default", true), false) << kind << " " << id;
    }

    // Its commands are served too.
    home_assistant.Publish(config("switch", "5").value("command_topic", ""), "ON");
    // The command went to the topic named in the config, so this also shows that the advertised
    // topic is the one the service listens on.
    EXPECT_TRUE(WaitForDataWrites({0x10})) << Log();
}

}  // namespace
