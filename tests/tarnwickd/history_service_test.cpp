// The history as the real tarnwickd keeps it: a socket command's entry with
// its peer's credentials and program, kept in the state folder across a
// restart; and the admins' group, which must exist.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "restarted_service_test.h"
#include "service_run.h"
#include "socket_client.h"

namespace {

using mqtttest::ServiceRun;
using mqtttest::SocketClient;
using nlohmann::json;
using std::chrono::seconds;

class HistoryServiceTest : public mqtttest::RestartedServiceTest {
protected:
    // The socket's entries of the history.
    std::vector<json> SocketEntries() {
        const json answer = Ask(R"({"command":"history"})");
        EXPECT_EQ(answer.value("ok", false), true) << answer;
        std::vector<json> entries;
        for (const json& entry : answer.value("entries", json::array())) {
            if (entry.value("door", "") == "socket") {
                entries.push_back(entry);
            }
        }
        return entries;
    }

    static std::string OwnProgram() {
        std::ifstream comm("/proc/self/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }
};

TEST_F(HistoryServiceTest, ASocketCommandsEntryHasItsPeerAndOutlivesARestart) {
    Start();
    ASSERT_EQ(Ask(R"({"command":"on","relays":[3]})").value("byte", -1), 0x04);
    const std::vector<json> before = SocketEntries();
    ASSERT_EQ(before.size(), 1u);
    const json& entry = before.front();
    EXPECT_EQ(entry.value("caller", ""), "pid " + std::to_string(getpid()) + " uid " +
                                             std::to_string(getuid()) + " gid " +
                                             std::to_string(getgid()))
        << entry;
    EXPECT_EQ(entry.value("uid", -1), static_cast<int>(getuid())) << entry;
    EXPECT_EQ(entry.value("gid", -1), static_cast<int>(getgid())) << entry;
    EXPECT_EQ(entry.value("pid", -1), getpid()) << entry;
    EXPECT_EQ(entry.value("program", ""), OwnProgram()) << entry;
    EXPECT_EQ(entry.value("command", ""), "on 3") << entry;
    EXPECT_EQ(entry["relays"], json::array({3})) << entry;
    EXPECT_EQ(entry.value("before", -1), 0x00) << entry;
    EXPECT_EQ(entry.value("after", -1), 0x04) << entry;
    EXPECT_EQ(entry.value("outcome", ""), "latched") << entry;

    Stop();
    Start();
    ASSERT_EQ(Ask(R"({"command":"on","relays":[5]})").value("byte", -1), 0x14);
    const std::vector<json> after = SocketEntries();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], entry) << "the entry came back other than it was";
    EXPECT_EQ(after[1].value("command", ""), "on 5") << after[1];
}

TEST_F(HistoryServiceTest, AnAdminsGroupThatIsNoneFailsTheStartAndTheCheck) {
    for (const char* check : {"", "--check-config"}) {
        SCOPED_TRACE(check);
        std::vector<std::string> args = {"--socket-admin-group", "tarnwick-no-such-group"};
        if (*check != '\0') {
            args.emplace_back(check);
        }
        const std::string log = std::string("refused") + check + ".log";
        const auto service = run_.Launch(args, {}, log);
        const std::optional<int> exit_code = service->WaitForExit(seconds(10));
        if (!exit_code) {
            service->Signal(SIGKILL);
            service->WaitForExit(seconds(10));
        }
        EXPECT_EQ(exit_code, 78) << run_.Log(log);
        EXPECT_NE(
            run_.Log(log).find("socket-admin-group: there is no group 'tarnwick-no-such-group'"),
            std::string::npos)
            << run_.Log(log);
        EXPECT_FALSE(std::filesystem::exists(run_.SocketPath())) << "it served";
    }
}

}  // namespace
