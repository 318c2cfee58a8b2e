#include "tarnwickd/service_options.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using tarnwickd::OptionsResult;

constexpr const char* kCertificatePem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBijCCATGgAwIBAgIUDLR5b7HWZ11kP2olR4ioBoYpfMAwCgYIKoZIzj0EAwIw\n"
    "GzEZMBcGA1UEAwwQdGFybndpY2stdGVzdC1jYTAeFw0yNjEyMTYxMzI5MTBaFw0z\n"
    "NjEyMTMxMzI5MTBaMBsxGTAXBgNVBAMMEHRhcm53aWNrLXRlc3QtY2EwWTATBgcq\n"
    "hkjOPQIBBggqhkjOPQMBBwNCAAQKZzuKycMEXvLGS2/oKdCboVY0bOqbb65PGxIY\n"
    "cjQD/Xm1/SeO7LGGF2+hlA2Vy+8jug/bjNFdQVHnCpIcXsLso1MwUTAdBgNVHQ4E\n"
    "FgQUAbQlvp4aI+8fQQ9rkW/nzBKyYc8wHwYDVR0jBBgwFoAUAbQlvp4aI+8fQQ9r\n"
    "kW/nzBKyYc8wDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiAEWxgm\n"
    "drRKuYEIlSMwmjDtV4UlypDIrNOWPRUDYvJnOAIgOv1wY/y9vidqFL37Rc/Us3wz\n"
    "/smm7Z9gt/Ib1COQHsk=\n"
    "-----END CERTIFICATE-----\n";

// The same certificate less one line in the middle: still PEM, no longer DER.
constexpr const char* kTruncatedCertificatePem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBijCCATGgAwIBAgIUDLR5b7HWZ11kP2olR4ioBoYpfMAwCgYIKoZIzj0EAwIw\n"
    "GzEZMBcGA1UEAwwQdGFybndpY2stdGVzdC1jYTAeFw0yNjEyMTYxMzI5MTBaFw0z\n"
    "NjEyMTMxMzI5MTBaMBsxGTAXBgNVBAMMEHRhcm53aWNrLXRlc3QtY2EwWTATBgcq\n"
    "cjQD/Xm1/SeO7LGGF2+hlA2Vy+8jug/bjNFdQVHnCpIcXsLso1MwUTAdBgNVHQ4E\n"
    "FgQUAbQlvp4aI+8fQQ9rkW/nzBKyYc8wHwYDVR0jBBgwFoAUAbQlvp4aI+8fQQ9r\n"
    "kW/nzBKyYc8wDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiAEWxgm\n"
    "drRKuYEIlSMwmjDtV4UlypDIrNOWPRUDYvJnOAIgOv1wY/y9vidqFL37Rc/Us3wz\n"
    "/smm7Z9gt/Ib1COQHsk=\n"
    "-----END CERTIFICATE-----\n";

constexpr const char* kPrivateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgrZrsTAppKFWPW6BU\n"
    "otY0CEZXFBHpPmH4iEag6q9DcwOhRANCAAQKZzuKycMEXvLGS2/oKdCboVY0bOqb\n"
    "b65PGxIYcjQD/Xm1/SeO7LGGF2+hlA2Vy+8jug/bjNFdQVHnCpIcXsLs\n"
    "-----END PRIVATE KEY-----\n";

// A machine with the files and environment a test gives it.
struct FakeSystem {
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> environment;
    std::string host_name = "bench-07.lab.example";

    tarnwickd::OptionSources Sources() const {
        return {
            [this](const char* name) -> std::optional<std::string> {
                const auto found = environment.find(name);
                return found == environment.end() ? std::nullopt
                                                  : std::optional<std::string>(found->second);
            },
            [this](const std::string& path, std::size_t) -> common::FileRead {
                const auto found = files.find(path);
                return found == files.end() ? common::FileRead{std::nullopt, ENOENT, {}}
                                            : common::FileRead{found->second, 0, {}};
            },
            host_name,
        };
    }

    OptionsResult Read(const std::vector<std::string>& args) const {
        return tarnwickd::ReadOptions(args, Sources());
    }
};

TEST(ServiceOptions, DefaultsNeedNoConfigFile) {
    const OptionsResult result = FakeSystem{}.Read({});
    ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error;
    EXPECT_FALSE(result.options.broker.has_value()) << "the control socket alone";
    EXPECT_EQ(result.options.board, "bench-07");  // the host name's first label
    EXPECT_EQ(result.options.port_address, 888);
    EXPECT_TRUE(result.options.discovery);
    EXPECT_EQ(result.options.discovery_prefix, "homeassistant");
    EXPECT_EQ(result.options.start_state, tarnwickd::StartState{});
    EXPECT_TRUE(result.options.password.empty());
    EXPECT_EQ(result.options.base_topic, "tarnwick/bench-07");
    EXPECT_EQ(result.options.birth_topic, "homeassistant/status");
    EXPECT_EQ(result.options.availability_online, "online");
    EXPECT_EQ(result.options.availability_offline, "offline");
    for (const auto& duration : result.options.pulse_durations) {
        EXPECT_FALSE(duration) << "left to the board profile";
    }
    EXPECT_FALSE(result.options.remove_discovery);
    EXPECT_FALSE(result.options.check_config);
    EXPECT_FALSE(result.options.http.listen) << "no HTTP door";
}

// One setting given one way, and what the options hold after it.
struct SettingCase {
    const char* name;
    std::vector<std::string> args;
    std::string config;  // the default config file's text
    std::function<void(const tarnwickd::ServiceOptions&)> check;
};

void PrintTo(const SettingCase& c, std::ostream* out) {
    *out << c.name;
}

class Settings : public testing::TestWithParam<SettingCase> {};

TEST_P(Settings, AreTakenFromTheCommandLineAndTheConfigFile) {
    FakeSystem system;
    system.files["/etc/tarnwick/tarnwickd.conf"] = GetParam().config;
    const OptionsResult result = system.Read(GetParam().args);
    ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error;
    GetParam().check(result.options);
}

using std::chrono::milliseconds;
using Options = tarnwickd::ServiceOptions;

INSTANTIATE_TEST_SUITE_P(
    Table, Settings,
    testing::Values(
        SettingCase{"BaseTopicOption",
                    {"--base-topic", "lab/relays/b7"},
                    "",
                    [](const Options& o) { EXPECT_EQ(o.base_topic, "lab/relays/b7"); }},
        SettingCase{"BaseTopicKeyIsNotTheBoardsDefault",
                    {"--board", "other"},
                    "base-topic = relays\n",
                    [](const Options& o) { EXPECT_EQ(o.base_topic, "relays"); }},
        SettingCase{"BaseTopicFollowsTheBoardGivenLater",
                    {"--board", "from-args"},
                    "board = from-file\n",
                    [](const Options& o) { EXPECT_EQ(o.base_topic, "tarnwick/from-args"); }},
        SettingCase{"BirthTopicApartFromThePrefix",
                    {"--discovery-prefix", "ha"},
                    "birth-topic = hass/status\n",
                    [](const Options& o) {
                        EXPECT_EQ(o.discovery_prefix, "ha");
                        EXPECT_EQ(o.birth_topic, "hass/status");
                    }},
        SettingCase{"PrefixLeavesTheBirthTopic",
                    {"--discovery-prefix", "ha"},
                    "",
                    [](const Options& o) { EXPECT_EQ(o.birth_topic, "homeassistant/status"); }},
        SettingCase{"AvailabilityWords",
                    {"--availability-online", "Online"},
                    "availability-offline = Offline\n",
                    [](const Options& o) {
                        EXPECT_EQ(o.availability_online, "Online");
                        EXPECT_EQ(o.availability_offline, "Offline");
                    }},
        SettingCase{"PulseInMillisecondsAndSeconds",
                    {"--pulse.1", "500ms"},
                    "pulse.8 = 3s\npulse.2 = 1.5s\n",
                    [](const Options& o) {
                        EXPECT_EQ(o.pulse_durations[0], milliseconds(500));
                        EXPECT_EQ(o.pulse_durations[1], milliseconds(1500));
                        EXPECT_EQ(o.pulse_durations[7], milliseconds(3000));
                        EXPECT_FALSE(o.pulse_durations[2]);
                    }},
        SettingCase{
            "PulseOnTheCommandLineOverridesTheFile",
            {"--pulse.4=2min"},
            "pulse.4 = 1h\n",
            [](const Options& o) { EXPECT_EQ(o.pulse_durations[3], milliseconds(120000)); }},
        SettingCase{"RemoveDiscovery",
                    {"--remove-discovery"},
                    "broker = mqtt://broker.lab\n",
                    [](const Options& o) { EXPECT_TRUE(o.remove_discovery); }},
        SettingCase{"CheckConfig",
                    {"--check-config"},
                    "broker = mqtt://broker.lab\n",
                    [](const Options& o) {
                        EXPECT_TRUE(o.check_config);
                        EXPECT_TRUE(o.broker) << "the whole configuration is still read";
                    }},
        // getopt_long's forms: the value after = or as the next word,
        // whatever that word looks like.
        SettingCase{"ValueAfterEqualsOrAsTheNextWord",
                    {"--board=b-eq", "--port", "$278"},
                    "",
                    [](const Options& o) {
                        EXPECT_EQ(o.board, "b-eq");
                        EXPECT_EQ(o.port_address, 0x278);
                    }},
        SettingCase{"NextWordThatLooksLikeAnOption",
                    {"--availability-online", "--up--", "--name.2", "-h"},
                    "",
                    [](const Options& o) {
                        EXPECT_EQ(o.availability_online, "--up--");
                        EXPECT_EQ(o.relay_names[1], "-h");
                    }},
        SettingCase{"EqualsInsideTheValue",
                    {"--name.8=a=b"},
                    "",
                    [](const Options& o) { EXPECT_EQ(o.relay_names[7], "a=b"); }},
        SettingCase{"FlagInTheConfigFileTakesYesOrNo",
                    {},
                    "no-discovery = no\n",
                    [](const Options& o) { EXPECT_TRUE(o.discovery); }},
        SettingCase{"EndOfOptions",
                    {"--board", "b", "--"},
                    "",
                    [](const Options& o) { EXPECT_EQ(o.board, "b"); }},
        SettingCase{"HttpListenOnTheCommandLineOverridesTheFile",
                    {"--http-listen=127.0.0.1:8080"},
                    "http-listen = 0.0.0.0:80\n",
                    [](const Options& o) {
                        ASSERT_TRUE(o.http.listen);
                        EXPECT_EQ(o.http.listen->text, "127.0.0.1:8080");
                    }}),
    [](const testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

TEST(ServiceOptions, CommandLineOverridesTheConfigFile) {
    FakeSystem system;
    system.files["/etc/tarnwick/tarnwickd.conf"] =
        "# lab defaults\n"
        "broker = mqtts://broker.lab:8884\n"
        "board = from-file\n"
        "start-state = off\n"
        "name.3 = Bench PSU\n"
        "\n"
        "discovery-prefix = ha\n";
    const OptionsResult result =
        system.Read({"--board", "from-args", "--start-state=$A5", "--name.1", "DUT"});
    ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error;
    EXPECT_EQ(result.options.broker, (tarnwickd::BrokerAddress{"broker.lab", 8884, true}));
    EXPECT_EQ(result.options.board, "from-args");
    EXPECT_EQ(result.options.start_state,
              (tarnwickd::StartState{tarnwickd::StartState::Mode::kByte, 0xA5}));
    EXPECT_EQ(result.options.relay_names[0], "DUT");
    EXPECT_EQ(result.options.relay_names[2], "Bench PSU");
    EXPECT_EQ(result.options.discovery_prefix, "ha");
}

TEST(ServiceOptions, ReadsTheConfigFileNamedByConfig) {
    FakeSystem system;
    system.files["/etc/tarnwick/tarnwickd.conf"] = "board = not-this-one\n";
    system.files["/srv/bench.conf"] = "board = this-one\nno-discovery = yes\n";
    const OptionsResult result = system.Read({"--config", "/srv/bench.conf"});
    ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error;
    EXPECT_EQ(result.options.board, "this-one");
    EXPECT_FALSE(result.options.discovery);
}

struct PasswordCase {
    bool from_file;  // else from TARNWICK_MQTT_PASSWORD
    std::string given;
    std::string expected;
};

TEST(ServiceOptions, PasswordIsTheFirstLineOfItsFileOrTheEnvironment) {
    const PasswordCase cases[] = {
        {true, "s3cret\r\nignored second line\n", "s3cret"},
        {true, "s3cret", "s3cret"},
        {false, "from-env", "from-env"},
        // `VAR=$(cat file)` drops the newline, `Environment=` and an
        // EnvironmentFile may not: the same line end counts as in a file.
        {false, "from-env\n", "from-env"},
        {false, "from-env\r\n", "from-env"},
    };
    for (const PasswordCase& c : cases) {
        FakeSystem system;
        std::vector<std::string> args = {"--username", "alice"};
        if (c.from_file) {
            system.files["/run/pw"] = c.given;
            args.insert(args.end(), {"--password-file", "/run/pw"});
        } else {
            system.environment["TARNWICK_MQTT_PASSWORD"] = c.given;
        }
        const OptionsResult result = system.Read(args);
        ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error;
        EXPECT_EQ(result.options.username, "alice");
        EXPECT_EQ(result.options.password, c.expected)
            << (c.from_file ? "file " : "variable ") << testing::PrintToString(c.given);
    }
}

TEST(ServiceOptions, CaFileWithACertificateIsTaken) {
    // A bundle may have comments between its certificates, and a client's
    // file may hold its key beside the certificate.
    for (const std::string& text : {std::string(kCertificatePem),
                                    "# lab CA\n" + std::string(kCertificatePem) + kPrivateKeyPem}) {
        FakeSystem system;
        system.files["/etc/ca.pem"] = text;
        const OptionsResult result =
            system.Read({"--broker", "mqtts://broker.lab", "--cafile", "/etc/ca.pem"});
        ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error << "\n" << text;
        EXPECT_EQ(result.options.cafile, "/etc/ca.pem");
    }
}

struct BadCase {
    const char* name;
    std::vector<std::string> args;
    std::string config;  // the default config file's text; empty: none
    std::string expected_in_error;
};

void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

class BadOptions : public testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreOneClearError) {
    FakeSystem system;
    system.files["/run/pw"] = "pw\n";
    system.files["/run/empty"] = "\n";
    system.files["/run/key.pem"] = kPrivateKeyPem;
    system.files["/run/truncated.pem"] = kTruncatedCertificatePem;
    if (!GetParam().config.empty()) {
        system.files["/etc/tarnwick/tarnwickd.conf"] = GetParam().config;
    }
    const OptionsResult result = system.Read(GetParam().args);
    EXPECT_EQ(result.outcome, OptionsResult::Outcome::kError);
    EXPECT_NE(result.error.find(GetParam().expected_in_error), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << "one line: " << result.error;
    // Whatever went wrong, a password given on the command line is never
    // repeated in the message.
    EXPECT_EQ(result.error.find("hunter2"), std::string::npos) << result.error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    testing::Values(
        BadCase{"PasswordOption", {"--password", "hunter2"}, "", "--password-file"},
        BadCase{"PasswordOptionWithEquals", {"--password=hunter2"}, "", "TARNWICK_MQTT_PASSWORD"},
        BadCase{"PasswordInConfig", {}, "username = a\npassword = hunter2\n", "line 2"},
        BadCase{"UnknownOption", {"--brokr", "x"}, "", "unknown option '--brokr'"},
        // getopt_long would take these as --broker and --no-discovery.
        BadCase{"AbbreviatedOption", {"--brok", "mqtt://x"}, "", "unknown option '--brok'"},
        BadCase{"AbbreviatedFlag", {"--no-disc"}, "", "unknown option '--no-disc'"},
        BadCase{"UnknownShortOption", {"-b", "x"}, "", "unknown option '-b'"},
        BadCase{"MissingRelayValue", {"--name.2"}, "", "option '--name.2' needs a value"},
        BadCase{"ArgumentAfterEndOfOptions", {"--", "status"}, "", "unexpected argument 'status'"},
        BadCase{"CheckConfigInConfig", {}, "check-config = yes\n", "unknown key 'check-config'"},
        BadCase{"CheckConfigWithValue", {"--check-config=yes"}, "", "takes no value"},
        BadCase{"CheckConfigAndRemoveDiscovery",
                {"--broker", "mqtt://x", "--check-config", "--remove-discovery"},
                "",
                "--check-config and --remove-discovery: give one of them"},
        BadCase{"HttpListenNotAnAddress",
                {"--http-listen", "bench:80"},
                "",
                "option '--http-listen': 'bench:80' is not an address and port"},
        BadCase{"HttpListenInConfig",
                {},
                "http-listen = localhost:80\n",
                "tarnwickd.conf line 1: 'localhost:80' is not an address"},
        BadCase{"HttpUsersWithoutListen", {}, "http-users = /u\n", "need --http-listen"},
        BadCase{"UnknownKey", {}, "brokr = x\n", "unknown key 'brokr'"},
        BadCase{"LineWithoutEquals", {}, "broker\n", "line 1"},
        BadCase{"ConfigInsideConfig", {}, "config = /x\n", "unknown key 'config'"},
        BadCase{"MissingValue", {"--broker"}, "", "needs a value"},
        BadCase{"FlagWithValue", {"--no-discovery=1"}, "", "takes no value"},
        BadCase{"Positional", {"status"}, "", "unexpected argument 'status'"},
        BadCase{"BadBrokerScheme", {"--broker", "http://x"}, "", "not a broker URL"},
        BadCase{"BadBrokerPort", {"--broker", "mqtt://x:99999"}, "", "not a broker URL"},
        BadCase{"BadBoardName", {"--board", "bench/07"}, "", "not a board name"},
        BadCase{"NonStandardPort", {"--port", "$300"}, "", "not a parallel port address"},
        BadCase{"BadStartState", {"--start-state", "on"}, "", "keep, off or a byte"},
        BadCase{"ByteOutOfRange", {"--start-state", "256"}, "", "keep, off or a byte"},
        BadCase{"WildcardPrefix", {"--discovery-prefix", "ha/#"}, "", "discovery prefix"},
        BadCase{
            "SingleLevelWildcardPrefix", {"--discovery-prefix", "ha/+/x"}, "", "discovery prefix"},
        BadCase{"EmptyPrefix", {}, "discovery-prefix =\n", "discovery prefix"},
        BadCase{"BrokerTopicPrefix", {"--discovery-prefix", "$SYS/ha"}, "", "discovery prefix"},
        BadCase{"Latin1Prefix", {"--discovery-prefix", "h\xe4"}, "", "prefix is not valid UTF-8"},
        BadCase{"Latin1RelayNameOption",
                {"--name.2", "Netzteil \xe4"},
                "",
                "option '--name.2': the name of relay 2 is not valid UTF-8"},
        BadCase{"Latin1RelayNameInConfig",
                {},
                "board = b\nname.3 = Netzteil \xe4\n",
                "tarnwickd.conf line 2: the name of relay 3 is not valid UTF-8"},
        BadCase{"SurrogateRelayName", {"--name.1=\xed\xa0\x80"}, "", "not valid UTF-8"},
        BadCase{"RelayNameZero", {"--name.0", "x"}, "", "unknown option"},
        BadCase{"RelayNameNine", {}, "name.9 = x\n", "unknown key 'name.9'"},
        BadCase{"MissingExplicitConfig", {"--config", "/nope.conf"}, "", "/nope.conf"},
        BadCase{"MissingPasswordFile",
                {"--username", "a", "--password-file", "/nope"},
                "",
                "password file /nope"},
        BadCase{"EmptyPasswordFile",
                {"--username", "a", "--password-file", "/run/empty"},
                "",
                "empty first line"},
        BadCase{"PasswordWithoutUser", {"--password-file", "/run/pw"}, "", "no --username"},
        BadCase{"CafileWithoutTls", {"--cafile", "/ca.pem"}, "", "mqtts://"},
        BadCase{"MissingCafile",
                {"--broker", "mqtts://x", "--cafile", "/nope.pem"},
                "",
                "CA file /nope.pem: No such file"},
        BadCase{"CafileOfAKeyOnly",
                {"--broker", "mqtts://x", "--cafile", "/run/key.pem"},
                "",
                "CA file /run/key.pem (--cafile) holds no certificate"},
        BadCase{"CafileOfABrokenCertificate",
                {"--broker", "mqtts://x", "--cafile", "/run/truncated.pem"},
                "",
                "holds no certificate"},
        BadCase{"EmptyCafile",
                {"--broker", "mqtts://x", "--cafile", "/run/empty"},
                "",
                "holds no certificate"},
        BadCase{"WildcardBaseTopic", {"--base-topic", "tarnwick/+"}, "", "not a base topic"},
        BadCase{"BaseTopicWithASlashAtTheEnd", {}, "base-topic = tarnwick/b/\n", "base topic"},
        BadCase{"BaseTopicWithASlashAtTheStart", {"--base-topic=/b"}, "", "base topic"},
        BadCase{"EmptyBaseTopic", {}, "base-topic =\n", "base topic"},
        BadCase{"BrokerBaseTopic", {"--base-topic", "$SYS/b"}, "", "base topic"},
        BadCase{"Latin1BaseTopic", {"--base-topic", "b\xe4"}, "", "base topic is not valid UTF-8"},
        BadCase{"WildcardBirthTopic", {"--birth-topic", "ha/#"}, "", "not a birth topic"},
        BadCase{"EmptyAvailability", {"--availability-online="}, "", "needs a payload"},
        BadCase{"Latin1Availability", {"--availability-offline", "aus\xe4"}, "", "not valid UTF-8"},
        BadCase{
            "AvailabilityWordsAlike", {"--availability-offline", "online"}, "", "they must differ"},
        BadCase{"PulseWithoutUnit", {"--pulse.1", "500"}, "", "not a pulse length"},
        BadCase{"PulseTooLong", {}, "pulse.2 = 2h\n", "line 1: '2h' is not a pulse length"},
        BadCase{"PulseOfRelayNine", {"--pulse.9", "1s"}, "", "unknown option '--pulse.9'"},
        BadCase{"PulseWithoutRelay", {}, "pulse = 1s\n", "unknown key 'pulse'"},
        BadCase{"RemoveDiscoveryInConfig", {}, "remove-discovery = yes\n", "unknown key"},
        BadCase{"RemoveDiscoveryWithValue", {"--remove-discovery=yes"}, "", "takes no value"},
        BadCase{"RemoveDiscoveryWithoutBroker",
                {"--remove-discovery"},
                "",
                "--remove-discovery needs a broker: give --broker URL, or broker = URL"},
        BadCase{"CertWithoutKey",
                {"--broker", "mqtts://x", "--certfile", "/c.pem"},
                "",
                "--certfile and --keyfile"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(ServiceOptions, BothPasswordSourcesAreRefused) {
    FakeSystem system;
    system.files["/run/pw"] = "a\n";
    system.environment["TARNWICK_MQTT_PASSWORD"] = "b";
    const OptionsResult result = system.Read({"--username", "u", "--password-file", "/run/pw"});
    EXPECT_EQ(result.outcome, OptionsResult::Outcome::kError);
    EXPECT_NE(result.error.find("use one of them"), std::string::npos) << result.error;
}

TEST(ServiceOptions, HostNameThatMakesNoBoardNameAsksForBoardOnlyWithABroker) {
    FakeSystem system;
    system.host_name = "bench#7";
    const OptionsResult result = system.Read({"--broker", "mqtt://broker.lab"});
    EXPECT_EQ(result.outcome, OptionsResult::Outcome::kError);
    EXPECT_NE(result.error.find("--board"), std::string::npos) << result.error;
    // Without one the board's name is never used.
    const OptionsResult socket_only = system.Read({});
    EXPECT_EQ(socket_only.outcome, OptionsResult::Outcome::kRun) << socket_only.error;
}

TEST(ServiceOptions, HelpAndVersionWinOverBadValuesAndAnUnreadableConfig) {
    struct Case {
        std::vector<std::string> args;
        OptionsResult::Outcome expected;
    };
    const Case cases[] = {
        {{"--board", "bench/07", "--help"}, OptionsResult::Outcome::kHelp},
        {{"-h"}, OptionsResult::Outcome::kHelp},
        {{"--check-config", "--config", "/nope.conf", "--help"}, OptionsResult::Outcome::kHelp},
        {{"--version", "--config", "/nope.conf"}, OptionsResult::Outcome::kVersion},
        // The command line is read in order: an unknown option before --help
        // is still the error a script should see.
        {{"--brokr", "--help"}, OptionsResult::Outcome::kError},
    };
    FakeSystem system;
    system.files["/etc/tarnwick/tarnwickd.conf"] = "not a config\n";
    for (const Case& c : cases) {
        EXPECT_EQ(system.Read(c.args).outcome, c.expected) << testing::PrintToString(c.args);
    }
}

struct UrlCase {
    const char* url;
    std::optional<tarnwickd::BrokerAddress> expected;
};

TEST(BrokerAddress, ReadsTheTwoSchemesAndRefusesTheRest) {
    const UrlCase cases[] = {
        {"mqtt://broker", tarnwickd::BrokerAddress{"broker", 1883, false}},
        {"mqtt://10.0.0.5:1884", tarnwickd::BrokerAddress{"10.0.0.5", 1884, false}},
        {"mqtts://broker.lab", tarnwickd::BrokerAddress{"broker.lab", 8883, true}},
        {"mqtts://[::1]:8884", tarnwickd::BrokerAddress{"::1", 8884, true}},
        {"mqtt://[fe80::1]", tarnwickd::BrokerAddress{"fe80::1", 1883, false}},
        {"mqtt://::1", std::nullopt},
        {"mqtt://", std::nullopt},
        {"mqtt://host:", std::nullopt},
        {"mqtt://host:0", std::nullopt},
        {"mqtt://host:12x", std::nullopt},
        {"mqtt://host/path", std::nullopt},
        {"mqtt://user@host", std::nullopt},
        {"tcp://host", std::nullopt},
        {"broker:1883", std::nullopt},
    };
    for (const UrlCase& c : cases) {
        EXPECT_EQ(tarnwickd::ParseBrokerAddress(c.url), c.expected) << c.url;
    }
}

}  // namespace
