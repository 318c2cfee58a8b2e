/*
 * Checks how command line, config file, environment and host name become one set of bridge options
 * or one error line. FakeSystem keeps the files and variables in maps and hands them to
 * mqtt::ReadOptions as callbacks, so a test fills the maps, calls Read and checks the outcome
 * before it looks at the options. A table of bad inputs covers the errors, and a second table
 * covers broker URLs through mqtt::ParseBrokerAddress alone.
 */
#include "mqtt/bridge_options.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

namespace {

using mqtt::OptionsResult;

// A machine with the files and environment a test gives it.
struct FakeSystem {
    // Keyed by the full path, exactly as the options name it.
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> environment;
    // Has a domain part on purpose, so that the default board name shows that everything from the
    // first dot on is dropped.
    std::string host_name = "bench-07.lab.example";

    // The callbacks hold `this`, so the FakeSystem must outlive what is returned. A temporary as
    // in FakeSystem{}.Read({}) is enough, as it lives until the whole expression is done.
    mqtt::OptionSources Sources() const {
        return {
            [this](const char* name) -> std::optional<std::string> {
                const auto found = environment.find(name);
                // An unset variable gives nullopt, which stays distinct from one that is set to an
                // empty string.
                return found == environment.end() ? std::nullopt
                                                  : std::optional<std::string>(found->second);
            },
            [this](const std::string& path) -> mqtt::FileRead {
                const auto found = files.find(path);
                // A missing file has no text and ENOENT, while an empty file has an empty text and
                // error 0, so the two can be told apart.
                return found == files.end() ? mqtt::FileRead{std::nullopt, ENOENT}
                                            : mqtt::FileRead{found->second, 0};
            },
            host_name,
        };
    }

    OptionsResult Read(const std::vector<std::string>& args) const {
        // The lookups go to the live maps, so a test may change them between two calls and the
        // second call sees the change.
        return mqtt::ReadOptions(args, Sources());
    }
};

TEST(BridgeOptions, DefaultsNeedNoConfigFile) {
    const OptionsResult result = FakeSystem{}.Read({});
    ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error;
    // Without a broker option the bridge uses plain MQTT on this machine; the last field is the
    // TLS flag.
    EXPECT_EQ(result.options.broker, (mqtt::BrokerAddress{"localhost", 1883, false}));
    EXPECT_EQ(result.options.board, "bench-07");  // the host name's first label
    // 888 is 0x378, one of the standard parallel port bases.
    EXPECT_EQ(result.options.port_base, 888);
    EXPECT_TRUE(result.options.discovery);
    EXPECT_EQ(result.options.discovery_prefix, "homeassistant");
    EXPECT_EQ(result.options.start_state, mqtt::StartState{});
    EXPECT_TRUE(result.options.password.empty());
}

TEST(BridgeOptions, CommandLineOverridesTheConfigFile) {
    FakeSystem system;
    // The default path, read when there is no --config.
    system.files["/etc/tarnwick/mqtt.conf"] =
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
    EXPECT_EQ(result.options.broker, (mqtt::BrokerAddress{"broker.lab", 8884, true}));
    EXPECT_EQ(result.options.board, "from-args");
    EXPECT_EQ(result.options.start_state, (mqtt::StartState{mqtt::StartState::Mode::kByte, 0xA5}));
    // Relays are numbered from 1 in the options but stored from 0, so name.1 is at index 0 and
    // name.3 at index 2. The name given on the command line replaces only its own entry and leaves
    // the other one from the file in place.
    EXPECT_EQ(result.options.relay_names[0], "DUT");
    EXPECT_EQ(result.options.relay_names[2], "Bench PSU");
    EXPECT_EQ(result.options.discovery_prefix, "ha");
}

TEST(BridgeOptions, ReadsTheConfigFileNamedByConfig) {
    FakeSystem system;
    system.files["/etc/tarnwick/mqtt.conf"] = "board = not-this-one\n";
    // Both files set `board`, so the result shows which one was used. In a file the flag is
    // written with a value, `yes`, whereas on the command line it takes none.
    system.files["/srv/bench.conf"] = "board = this-one\nno-discovery = yes\n";
    const OptionsResult result = system.Read({"--config", "/srv/bench.conf"});
    ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error;
    EXPECT_EQ(result.options.board, "this-one");
    EXPECT_FALSE(result.options.discovery);
}

TEST(BridgeOptions, PasswordComesFromItsFileOrTheEnvironment) {
    FakeSystem system;
    // Only the first line counts, and the carriage return before its newline is dropped too, so a
    // file with Windows line ends works.
    system.files["/run/pw"] = "s3cret\r\nignored second line\n";
    OptionsResult result = system.Read({"--username", "alice", "--password-file", "/run/pw"});
    ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error;
    EXPECT_EQ(result.options.username, "alice");
    EXPECT_EQ(result.options.password, "s3cret");

    system.environment["TARNWICK_MQTT_PASSWORD"] = "from-env";
    // The password file is left out this time, because giving both sources is an error of its own.
    result = system.Read({"--username", "alice"});
    ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error;
    EXPECT_EQ(result.options.password, "from-env");
}

// One row of the table of bad inputs. `expected_in_error` is only a part of the message, so the
// wording around it can change without breaking the test.
struct BadCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits; GoogleTest accepts no spaces or dashes there.
    const char* name;
    std::vector<std::string> args;
    std::string config;  // the default config file's text; empty: none
    std::string expected_in_error;
};

// GoogleTest finds this through the argument's type, so it must stay in the same namespace as
// BadCase. It makes a failure show the row's name instead of a dump of the struct.
void PrintTo(const BadCase& c, std::ostream* out) {
    *out << c.name;
}

class BadOptions : public testing::TestWithParam<BadCase> {};

TEST_P(BadOptions, AreOneClearError) {
    FakeSystem system;
    // Both files are there for every row, so a row that names one of them fails for its content or
    // its combination with other options, not because the file is missing.
    system.files["/run/pw"] = "pw\n";
    system.files["/run/empty"] = "\n";
    // With no text the default file does not exist at all, which is allowed. A missing file is an
    // error only when --config names it.
    if (!GetParam().config.empty()) {
        system.files["/etc/tarnwick/mqtt.conf"] = GetParam().config;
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
        BadCase{"CertWithoutKey",
                {"--broker", "mqtts://x", "--certfile", "/c.pem"},
                "",
                "--certfile and --keyfile"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(BridgeOptions, BothPasswordSourcesAreRefused) {
    FakeSystem system;
    system.files["/run/pw"] = "a\n";
    system.environment["TARNWICK_MQTT_PASSWORD"] = "b";
    // Each source would do alone. With both set the reader does not choose one silently but
    // refuses, even though the user name is there.
    const OptionsResult result = system.Read({"--username", "u", "--password-file", "/run/pw"});
    EXPECT_EQ(result.outcome, OptionsResult::Outcome::kError);
    EXPECT_NE(result.error.find("use one of them"), std::string::npos) << result.error;
}

TEST(BridgeOptions, HostNameThatMakesNoBoardNameAsksForBoard) {
    FakeSystem system;
    // There is no dot, so the whole name is the first label. The board name becomes a level of the
    // MQTT topics, where `#` is a wildcard, so it cannot serve as the default and the message has
    // to point to the option that sets one.
    system.host_name = "bench#7";
    const OptionsResult result = system.Read({});
    EXPECT_EQ(result.outcome, OptionsResult::Outcome::kError);
    EXPECT_NE(result.error.find("--board"), std::string::npos) << result.error;
}

TEST(BridgeOptions, HelpAndVersionWinOverEverythingElse) {
    // --help stands after another option here, so it must be found wherever it is and not only in
    // first place.
    EXPECT_EQ(FakeSystem{}.Read({"--board", "x", "--help"}).outcome, OptionsResult::Outcome::kHelp);
    EXPECT_EQ(FakeSystem{}.Read({"--version"}).outcome, OptionsResult::Outcome::kVersion);
}

// An `expected` without a value means that the URL must be refused.
struct UrlCase {
    const char* url;
    std::optional<mqtt::BrokerAddress> expected;
};

TEST(BrokerAddress, ReadsTheTwoSchemesAndRefusesTheRest) {
    // The scheme sets both the TLS flag and the default port: 1883 for mqtt, 8883 for mqtts. An
    // IPv6 address needs brackets, since its own colons could not be told from the one before the
    // port, and the brackets are not part of the stored host. A colon with no port, port 0, a path
    // and a user name are all refused.
    const UrlCase cases[] = {
        {"mqtt://broker", mqtt::BrokerAddress{"broker", 1883, false}},
        {"mqtt://10.0.0.5:1884", mqtt::BrokerAddress{"10.0.0.5", 1884, false}},
        {"mqtts://broker.lab", mqtt::BrokerAddress{"broker.lab", 8883, true}},
        {"mqtts://[::1]:8884", mqtt::BrokerAddress{"::1", 8884, true}},
        {"mqtt://[fe80::1]", mqtt::BrokerAddress{"fe80::1", 1883, false}},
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
        // Two optionals are equal if both are empty or both hold equal addresses, so one
        // comparison covers accepted and refused URLs.
        EXPECT_EQ(mqtt::ParseBrokerAddress(c.url), c.expected) << c.url;
    }
}

}  // namespace
