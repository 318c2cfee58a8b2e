#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/regular_file.h"
#include "tarnwickd/http/http_options.h"
#include "tarnwickd/mqtt/broker_address.h"
#include "tarnwickd/mqtt/topics.h"
#include "tarnwickd/start_state.h"

namespace tarnwickd {

inline constexpr const char* kDefaultConfigPath = "/etc/tarnwick/tarnwickd.conf";
inline constexpr const char* kPasswordVariable = "TARNWICK_MQTT_PASSWORD";

// The most that is read of each file; a bigger one is surely the wrong file.
// A CA file may be a whole bundle, Debian's is some 220 KiB.
inline constexpr std::size_t kConfigFileMaxBytes = 64 * 1024;
inline constexpr std::size_t kPasswordFileMaxBytes = 4 * 1024;
inline constexpr std::size_t kCaFileMaxBytes = 1024 * 1024;

// Everything the service runs with, merged from the config file and the
// command line.
struct ServiceOptions {
    std::optional<BrokerAddress> broker;  // none: the control socket alone, no MQTT
    std::string board;
    std::int32_t port_address = 888;  // $378
    std::string username;             // empty: no login
    std::string password;             // never logged
    std::string cafile;               // empty: the system's trusted CAs
    std::string certfile;             // client certificate, with keyfile
    std::string keyfile;
    bool discovery = true;
    std::string discovery_prefix = "homeassistant";
    std::string birth_topic = kDefaultBirthTopic;
    std::string base_topic;  // DefaultBaseTopic(board) unless set
    std::string availability_online = "online";
    std::string availability_offline = "offline";
    // The web panel's address on the device page in Home Assistant; empty:
    // made from the HTTP door's listen address, if others can reach it.
    std::string http_url;
    // Given here they win over the board profile's; [0] is relay 1.
    std::array<std::string, 8> relay_names;  // empty: the profile's
    std::array<std::optional<std::chrono::milliseconds>, 8> pulse_durations;  // the buttons
    StartState start_state;
    // The socket's peers in this group, beside root, are admins.
    std::string socket_admin_group;
    // The state folder; given, it wins over systemd's $STATE_DIRECTORY.
    std::optional<std::string> state_directory;
    // Clear the discovery configs from the broker and exit, instead of
    // serving the board; only from the command line.
    bool remove_discovery = false;
    // Read and check the whole configuration, files, certificates and
    // combinations, without touching the port, and exit; only from the
    // command line.
    bool check_config = false;
    HttpOptions http;  // the HTTP door, with its files read
};

// What the options are read from besides the arguments, so that tests can
// supply their own.
struct OptionSources {
    std::function<std::optional<std::string>(const char* name)> environment;
    std::function<common::FileRead(const std::string& path, std::size_t max_bytes)> read_file;
    std::string host_name;
};

struct OptionsResult {
    // kReload: --reload PID, which asks the running service to reload.
    enum class Outcome { kRun, kHelp, kVersion, kReload, kError };
    Outcome outcome = Outcome::kRun;
    ServiceOptions options;  // meaningful for kRun
    int reload_pid = 0;      // for kReload
    std::string error;       // for kError: one line saying what is wrong
};

// Reads `args` (without the program name), then the config file (--config,
// else kDefaultConfigPath, which may be missing), and merges them: an option
// on the command line overrides the same key in the file. The password comes
// only from --password-file or kPasswordVariable. A setting that can never
// work, such as a CA file without a certificate, is an error here rather
// than a connect that fails forever.
OptionsResult ReadOptions(std::span<const std::string> args, const OptionSources& sources);

// The text --help prints, made from the option table.
std::string UsageText();

// The sources of a real run: the process environment, files on disk and
// the machine's host name.
OptionSources SystemOptionSources();

}  // namespace tarnwickd
