#pragma once

// tarnwickd as a real process against a real Mosquitto broker on a free
// loopback port, on the simulated board with LPTIO_TRACE.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_broker.h"
#include "test_client.h"

namespace bridgetest {

using mqtttest::ChildProcess;
using mqtttest::Eventually;
using mqtttest::ReceivedMessage;
using mqtttest::TestBroker;
using mqtttest::TestClient;
using std::chrono::milliseconds;
using std::chrono::seconds;

inline const std::string kBase = "tarnwick/bench";
inline const std::string kAvailability = kBase + "/availability";

inline std::string ConfigTopic(int relay) {
    return "homeassistant/switch/tarnwick_bench_" + std::to_string(relay) + "/config";
}

using Configs = std::map<int, std::vector<ReceivedMessage>>;

// The discovery configs `client` received for each of the relays 1 to 8, in
// the order they came.
inline Configs ConfigsReceived(const TestClient& client) {
    Configs configs;
    for (int relay = 1; relay <= 8; ++relay) {
        configs[relay];
    }
    for (const ReceivedMessage& message : client.Received()) {
        for (auto& [relay, received] : configs) {
            if (message.topic == ConfigTopic(relay)) {
                received.push_back(message);
            }
        }
    }
    return configs;
}

inline bool EachHasAtLeast(const Configs& configs, std::size_t count) {
    return std::all_of(configs.begin(), configs.end(),
                       [count](const auto& relay) { return relay.second.size() >= count; });
}

class BridgeIntegration : public testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/tarnwickd-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        std::ofstream(folder_ + "/empty.conf");
    }

    void TearDown() override {
        bridge_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Starts the bridge on the simulated board, serving board "bench".
    void StartBridge(const std::string& broker_url, const std::vector<std::string>& extra = {},
                     const std::map<std::string, std::string>& environment = {}) {
        bridge_ = BridgeProcess("bridge.log", broker_url, extra, environment);
    }

    // A bridge with its log in `log_name`; `environment` overrides the
    // simulated board and the trace.
    std::unique_ptr<ChildProcess> BridgeProcess(
        const std::string& log_name, const std::string& broker_url,
        const std::vector<std::string>& extra = {},
        const std::map<std::string, std::string>& environment = {}) const {
        std::vector<std::string> argv = {TARNWICKD_BINARY, "--config", folder_ + "/empty.conf",
                                         "--broker",       broker_url, "--board",
                                         "bench"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The board profile of the test, never the machine's.
        const std::string profile = folder_ + "/board.conf";
        if (!std::filesystem::exists(profile)) {
            std::ofstream{profile};
        }
        // A control socket of its own for each, never the machine's.
        std::map<std::string, std::string> env = {
            {"LPTIO_DRIVER", "sim"},
            {"LPTIO_TRACE", folder_ + "/trace"},
            {"TARNWICK_BOARD_CONFIG", profile},
            {"TARNWICK_SOCKET_DIR", folder_ + "/sockets-" + log_name}};
        for (const auto& [name, value] : environment) {
            env[name] = value;
        }
        return std::make_unique<ChildProcess>(argv, env, folder_ + "/" + log_name);
    }

    std::string Log(const std::string& log_name = "bridge.log") const {
        return mqtttest::ReadFile(folder_ + "/" + log_name);
    }

    bool WaitForLog(const std::string& text, milliseconds timeout = seconds(10)) const {
        return Eventually([&] { return Log().find(text) != std::string::npos; }, timeout);
    }

    std::size_t CountInLog(const std::string& text) const {
        const std::string log = Log();
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos;
             at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    // The bytes written to the data register of $378, from the trace, with
    // the microseconds of the trace's clock when each was written.
    std::vector<std::pair<long long, int>> TimedDataWrites(
        const std::string& trace_name = "trace") const {
        std::istringstream trace(mqtttest::ReadFile(folder_ + "/" + trace_name));
        std::vector<std::pair<long long, int>> writes;
        std::string time, kind, port, value;
        while (trace >> time >> kind >> port >> value) {
            if (kind == "W" && port == "0x0378") {
                writes.emplace_back(std::stoll(time), std::stoi(value, nullptr, 16));
            }
        }
        return writes;
    }

    std::vector<int> DataWrites(const std::string& trace_name = "trace") const {
        std::vector<int> bytes;
        for (const auto& [time, byte] : TimedDataWrites(trace_name)) {
            bytes.push_back(byte);
        }
        return bytes;
    }

    bool WaitForDataWrites(const std::vector<int>& expected, milliseconds timeout = seconds(10),
                           const std::string& trace_name = "trace") {
        return Eventually([&] { return DataWrites(trace_name) == expected; }, timeout);
    }

    // A client that watches everything the bridge publishes.
    std::unique_ptr<TestClient> Watcher(int port, const TestClient::Login& login = {}) {
        auto client = std::make_unique<TestClient>(port, login);
        client->Subscribe(kBase + "/#");
        client->Subscribe("homeassistant/#");
        return client;
    }

    std::string folder_;
    std::unique_ptr<ChildProcess> bridge_;
};

}  // namespace bridgetest
