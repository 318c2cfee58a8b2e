// tarnwickd's life as systemd and its users see it: ready once it serves,
// each log line's priority, SIGHUP reloading without a stop, a stop that
// carries out nothing that arrives after it began, and configuration errors
// found before the port is touched. The real program on the simulated board.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "service_run.h"
#include "socket_client.h"
#include "test_broker.h"

namespace {

using mqtttest::ChildProcess;
using mqtttest::ServiceRun;
using mqtttest::SocketClient;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

json Ask(SocketClient& client, const std::string& request) {
    EXPECT_TRUE(client.Send(request + "\n")) << request;
    const std::optional<std::string> line = client.ReadLine();
    return line ? json::parse(*line) : json();
}

// A TCP connection to the HTTP door, opened now, used later.
class HttpConnection {
public:
    explicit HttpConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        timeval wait{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~HttpConnection() { close(fd_); }

    // The status line of the answer to `request`; empty when none came.
    std::string StatusLine(const std::string& request) const {
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            return "";
        }
        std::string answer;
        char buffer[1024];
        while (answer.find("\r\n") == std::string::npos) {
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        return answer.substr(0, answer.find("\r\n"));
    }

private:
    int fd_;
};

// systemd's end of the notify socket, in the abstract namespace.
class NotifySocket {
public:
    NotifySocket() : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        name_ = "@tarnwickd-lifecycle-" + std::to_string(getpid());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name_.data() + 1, name_.size() - 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), length), 0);
        timeval wait{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifySocket() { close(fd_); }
    const std::string& Name() const { return name_; }
    // The next datagram; empty when none came within 10 s.
    std::string Next() const {
        char buffer[1024];
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        return got <= 0 ? "" : std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    int fd_;
    std::string name_;
};

class ServiceLifecycleTest : public testing::Test {
protected:
    ServiceRun run_;
};

// The broker hangs once the service has connected, so that the stop waits
// for `offline` as long as it may: what comes meanwhile must be refused.
TEST_F(ServiceLifecycleTest, AStopRefusesWhatArrivesAfterItBeganAndTheBoardStaysAsItWas) {
    mqtttest::TestBroker broker(run_.Folder());
    broker.Start();
    const int http_port = mqtttest::FreeLoopbackPort();
    ChildProcess& service =
        run_.Start({"--start-state", "off", "--broker", broker.Url(), "--board", "stop-test",
                    "--http-listen", "127.0.0.1:" + std::to_string(http_port)});
    ASSERT_TRUE(run_.WaitForLog("connected to " + broker.Url())) << run_.Log();
    SocketClient client(run_.SocketPath());
    ASSERT_EQ(Ask(client, R"({"command":"status"})").value("byte", -1), 0) << run_.Log();
    const HttpConnection http(http_port);
    broker.Pause();

    service.Signal(SIGTERM);
    ASSERT_TRUE(run_.WaitForLog("stopping on signal 15 (Terminated)")) << run_.Log();
    const json answer = Ask(client, R"({"command":"pulse","relay":2,"ms":20000})");
    ASSERT_TRUE(answer.is_object()) << run_.Log();
    EXPECT_EQ(answer.value("ok", true), false) << answer;
    EXPECT_EQ(answer.value("error", ""), "tarnwickd is stopping") << answer;
    EXPECT_EQ(http.StatusLine("PUT /relay/5/value HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Length: 1\r\n\r\n1"),
              "HTTP/1.1 503 Service Unavailable");
    const std::optional<int> code = service.WaitForExit(seconds(10));
    broker.Resume();
    EXPECT_EQ(code, 0) << run_.Log();
    EXPECT_EQ(run_.Latched(), 0x00);
    for (const auto& [time, byte] : run_.DataWrites()) {
        EXPECT_EQ(byte, 0x00) << "latched at " << time << " while stopping\n" << run_.Log();
    }
}

// Whatever signal would end the process, sent mid-pulse, ends the run the
// clean way: the pulse's relay restored, the socket file removed, a line
// naming the signal. Only TERM and INT are stop requests (exit 0); any
// other is a failure, as a shell shows one (128 + N), for Restart=on-failure.
TEST_F(ServiceLifecycleTest, EverySignalThatWouldEndItStopsItTheCleanWayMidPulse) {
    struct Case {
        int signal;
        std::string says;
    };
    const std::vector<Case> cases = {
        {SIGTERM, "stopping on signal 15 (Terminated)"},
        {SIGINT, "stopping on signal 2 (Interrupt)"},
        {SIGQUIT, "stopped on signal 3 (SIGQUIT, Quit)"},
        {SIGUSR1, "stopped on signal 10 (SIGUSR1, User defined signal 1)"},
        {SIGUSR2, "stopped on signal 12 (SIGUSR2, "},
        {SIGALRM, "stopped on signal 14 (SIGALRM, "},
        {SIGXFSZ, "stopped on signal 25 (SIGXFSZ, "},
        {SIGXCPU, "stopped on signal 24 (SIGXCPU, "},
        {SIGIO, "stopped on signal 29 ("},
        {SIGPWR, "stopped on signal 30 (SIGPWR, "},
        {SIGRTMIN + 2, "stopped on signal " + std::to_string(SIGRTMIN + 2) + " (SIGRTMIN+2, "},
        {SIGRTMAX, "stopped on signal " + std::to_string(SIGRTMAX) + " (SIGRTMIN+"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        ServiceRun run;
        ChildProcess& service = run.Start({"--start-state", "off"});
        SocketClient client(run.SocketPath());
        ASSERT_TRUE(client.Send(R"({"command":"pulse","relay":2,"ms":20000})"
                                "\n"));
        ASSERT_TRUE(mqtttest::Eventually([&] { return run.Latched() == 0x02; }, seconds(10)))
            << run.Log();
        service.Signal(c.signal);
        const int expected = c.signal == SIGTERM || c.signal == SIGINT ? 0 : 128 + c.signal;
        EXPECT_EQ(service.WaitForExit(seconds(10)), expected) << run.Log();
        EXPECT_NE(run.Log().find(c.says), std::string::npos) << run.Log();
        EXPECT_EQ(run.Latched(), 0x00) << run.Log();
        const auto writes = run.DataWrites();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().second, 0x00) << "the pulse was not ended on the trace";
        EXPECT_FALSE(std::filesystem::exists(run.SocketPath())) << "the socket file was left";
    }
}

// The chain that once killed the service: under a file-size limit the trace
// outgrows it mid-pulse. The write fails, the trace says so and stops, and
// the SIGXFSZ the write raised stops the service the clean way. So does a
// log that outgrows it, which can say nothing more.
TEST_F(ServiceLifecycleTest, AFileOutgrowingTheFileSizeLimitStopsTheServiceTheCleanWay) {
    struct Case {
        const char* file;  // filled up to the limit
        const char* says;  // in the log, when the log can still say it
    };
    for (const Case c : {Case{"trace", "reached the file-size limit"}, Case{"service.log", ""}}) {
        SCOPED_TRACE(c.file);
        ServiceRun run;
        ChildProcess& service = run.Start({"--start-state", "off"});
        ASSERT_TRUE(run.WaitForLog("start on $378: latched 0x00")) << run.Log();
        const long latches = run.Latches();
        // The idle service writes nothing: once the file ends at the limit,
        // the pulse's first line in it is the write that crosses it.
        constexpr rlim_t kLimit = 1 << 20;
        const auto size = static_cast<rlim_t>(std::filesystem::file_size(run.Path(c.file)));
        ASSERT_LT(size, kLimit);
        std::ofstream(run.Path(c.file), std::ios::app) << std::string(kLimit - size, '\n');
        const rlimit limit{kLimit, kLimit};
        ASSERT_EQ(prlimit(service.Pid(), RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
        SocketClient client(run.SocketPath());
        ASSERT_TRUE(client.Send(R"({"command":"pulse","relay":2,"ms":20000})"
                                "\n"));
        EXPECT_EQ(service.WaitForExit(seconds(10)), 128 + SIGXFSZ) << run.Log();
        const std::string log = run.Log();
        if (*c.says != '\0') {
            EXPECT_NE(log.find(c.says), std::string::npos) << log;
            EXPECT_NE(log.find("stopped on signal 25 (SIGXFSZ, "), std::string::npos) << log;
        }
        EXPECT_EQ(run.Latches(), latches + 2) << "the pulse and its end\n" << log;
        EXPECT_EQ(run.Latched(), 0x00);
        EXPECT_EQ(std::filesystem::file_size(run.Path(c.file)), kLimit);
        EXPECT_FALSE(std::filesystem::exists(run.SocketPath()));
    }
}

TEST_F(ServiceLifecycleTest, ReadyOnceTheSocketListensAndStoppingWhenTheStopBegins) {
    const NotifySocket systemd;
    // A watchdog of 0.2 s: pinged every 0.1 s from the loop.
    const auto service =
        run_.Launch({}, {{"NOTIFY_SOCKET", systemd.Name()}, {"WATCHDOG_USEC", "200000"}});
    const std::string ready = systemd.Next();
    ASSERT_EQ(ready.rfind("READY=1\n", 0), 0U) << ready << "\n" << run_.Log();
    EXPECT_NE(ready.find("STATUS=port $378; socket: 0 clients"), std::string::npos) << ready;
    EXPECT_EQ(systemd.Next().rfind("WATCHDOG=1\nSTATUS=port $378", 0), 0U);
    // No waiting for a log line: ready means served.
    SocketClient client(run_.SocketPath());
    EXPECT_EQ(Ask(client, R"({"command":"status"})").value("ok", false), true);
    service->Signal(SIGTERM);
    std::string stopping = systemd.Next();
    while (stopping.rfind("WATCHDOG=1", 0) == 0) {
        stopping = systemd.Next();
    }
    EXPECT_EQ(stopping, "STOPPING=1");
    EXPECT_EQ(service->WaitForExit(seconds(10)), 0) << run_.Log();
}

TEST_F(ServiceLifecycleTest, InTheJournalEveryLineCarriesItsPriority) {
    // The service's standard error is the log file: its device and inode
    // are what systemd would put in JOURNAL_STREAM.
    run_.Write("service.log", "");
    struct stat log {};
    ASSERT_EQ(stat(run_.Path("service.log").c_str(), &log), 0);
    const std::string stream = std::to_string(log.st_dev) + ":" + std::to_string(log.st_ino);
    ChildProcess& service = run_.Start({"--start-state", "off"}, {{"JOURNAL_STREAM", stream}});
    SocketClient client(run_.SocketPath());
    Ask(client, R"({"command":"on","relays":[1]})");
    Ask(client, R"({"command":"nonsense"})");
    service.Signal(SIGTERM);
    ASSERT_EQ(service.WaitForExit(seconds(10)), 0) << run_.Log();
    const std::string text = run_.Log();
    for (const char* line : {"<5>start on $378: latched 0x00\n", "<5>control socket: listening",
                             ": on 1: latched 0x01\n", "<5>stopping on signal 15 (Terminated)\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    EXPECT_NE(text.find("<6>socket pid "), std::string::npos) << text;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>') << line;
        start = end == std::string::npos ? text.size() : end + 1;
    }
}

TEST_F(ServiceLifecycleTest, SighupReloadsTheRelayNamesWithoutAStop) {
    run_.Write("board.conf", "relay.1 = lamp\n");
    ChildProcess& service = run_.Start();
    SocketClient client(run_.SocketPath());
    EXPECT_EQ(Ask(client, R"({"command":"status"})")["names"][0], "lamp");
    run_.Write("board.conf", "relay.1 = pump\n");
    run_.Write("empty.conf", "board = renamed\n");
    service.Signal(SIGHUP);
    ASSERT_TRUE(run_.WaitForLog("reload: the board profile (names, pulse lengths, rules)"))
        << run_.Log();
    EXPECT_TRUE(run_.WaitForLog("; changed but taken only at a restart: board")) << run_.Log();
    EXPECT_EQ(service.WaitForExit(milliseconds(0)), std::nullopt) << "SIGHUP stopped it";
    EXPECT_EQ(Ask(client, R"({"command":"status"})")["names"][0], "pump");
}

// What ExecReload= runs: it returns when the reload is done, and fails
// when the configuration read again has an error (the service runs on).
TEST_F(ServiceLifecycleTest, TheReloadCommandWaitsForTheReloadAndSaysWhetherItTook) {
    run_.Write("board.conf", "relay.1 = lamp\n");
    ChildProcess& service = run_.Start();
    const std::string pid = std::to_string(service.Pid());
    run_.Write("board.conf", "relay.1 = pump\n");
    const auto took = run_.Launch({"--reload", pid}, {}, "reload.log");
    EXPECT_EQ(took->WaitForExit(seconds(20)), 0) << run_.Log("reload.log");
    SocketClient client(run_.SocketPath());
    EXPECT_EQ(Ask(client, R"({"command":"status"})")["names"][0], "pump");

    run_.Write("board.conf", "relay.9 = nowhere\n");
    const auto failed = run_.Launch({"--reload", pid}, {}, "failed-reload.log");
    EXPECT_EQ(failed->WaitForExit(seconds(20)), 1) << run_.Log("failed-reload.log");
    EXPECT_NE(run_.Log().find("the configuration running stays as it was"), std::string::npos)
        << run_.Log();
    EXPECT_EQ(Ask(client, R"({"command":"status"})")["names"][0], "pump");
}

TEST_F(ServiceLifecycleTest, AConfigurationErrorExits78BeforeThePortIsTouched) {
    run_.Write("bad.pem",
               "-----BEGIN CERTIFICATE-----\nnot a certificate\n"
               "-----END CERTIFICATE-----\n");
    // Held by the test for the whole case: the address is in use.
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<const sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string in_use = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* says;
        bool checked;  // found by --check-config too, which binds nothing
    };
    const std::vector<Case> cases = {
        {"a certificate that is none",
         {"--http-listen", "127.0.0.1:" + std::to_string(mqtttest::FreeLoopbackPort()),
          "--http-cert", run_.Path("bad.pem"), "--http-key", run_.Path("bad.pem")},
         "certificate",
         true},
        {"an address in use", {"--http-listen", in_use}, in_use.c_str(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* check : {"", "--check-config"}) {
            std::vector<std::string> args = c.args;
            if (*check != '\0' && !c.checked) {
                continue;
            }
            if (*check != '\0') {
                args.emplace_back(check);
            }
            const auto service = run_.Launch(args, {}, "refused.log");
            EXPECT_EQ(service->WaitForExit(seconds(10)), 78) << run_.Log("refused.log");
            EXPECT_NE(run_.Log("refused.log").find(c.says), std::string::npos)
                << run_.Log("refused.log");
            EXPECT_EQ(run_.Latches(), 0) << "the port was touched";
            EXPECT_EQ(mqtttest::ReadFile(run_.Path("trace")), "") << "the port was touched";
        }
    }
    close(taken);
}

TEST_F(ServiceLifecycleTest, CheckingTheConfigurationBesideARunningServiceLeavesItAlone) {
    ChildProcess& service = run_.Start({"--start-state", "off"});
    const long latches = run_.Latches();
    const auto check = run_.Launch({"--check-config"}, {}, "check.log");
    EXPECT_EQ(check->WaitForExit(seconds(10)), 0) << run_.Log("check.log");
    EXPECT_EQ(run_.Latches(), latches);
    SocketClient client(run_.SocketPath());
    EXPECT_EQ(Ask(client, R"({"command":"status"})").value("ok", false), true);
    EXPECT_EQ(service.WaitForExit(milliseconds(0)), std::nullopt);
}

}  // namespace
