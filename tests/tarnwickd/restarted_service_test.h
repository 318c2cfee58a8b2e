#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "child_process.h"
#include "service_run.h"
#include "socket_client.h"

namespace mqtttest {

// The real tarnwickd with a state folder, stopped and started again by the
// test; each run logs to a file of its own, so that a restart waits for its
// own run.
class RestartedServiceTest : public testing::Test {
protected:
    RestartedServiceTest() { std::filesystem::create_directory(run_.Path("state")); }

    void Start() {
        log_ = "run-" + std::to_string(++runs_) + ".log";
        service_ = run_.Launch({}, {{"STATE_DIRECTORY", run_.Path("state")}}, log_);
        ASSERT_TRUE(Eventually(
            [&] { return run_.Log(log_).find("control socket: listening") != std::string::npos; },
            std::chrono::seconds(10)))
            << run_.Log(log_);
    }

    void Stop(int signal = SIGTERM) {
        service_->Signal(signal);
        ASSERT_TRUE(service_->WaitForExit(std::chrono::seconds(10)));
    }

    // One request on a connection of its own, and its answer.
    nlohmann::json Ask(const std::string& request) {
        SocketClient client(run_.SocketPath());
        EXPECT_TRUE(client.Send(request + "\n")) << request;
        const std::optional<std::string> line = client.ReadLine();
        return line ? nlohmann::json::parse(*line) : nlohmann::json();
    }

    ServiceRun run_;
    std::unique_ptr<ChildProcess> service_;
    std::string log_;

private:
    int runs_ = 0;
};

}  // namespace mqtttest
