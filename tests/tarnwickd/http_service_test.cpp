// The HTTP door of the real program when the process runs out of file
// descriptors, on the simulated board.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "service_run.h"
#include "test_broker.h"

namespace {

using mqtttest::Eventually;
using mqtttest::ServiceRun;

int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// One GET of the status; what came back before the service closed, or
// before 5 s without a byte.
std::string GetStatus(int port) {
    const int fd = ConnectTo(port);
    const std::string request =
        "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return answer;
}

std::size_t OpenDescriptors(pid_t pid) {
    std::size_t count = 0;
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (folder && readdir(folder)) {
        ++count;
    }
    if (folder) {
        closedir(folder);
    }
    return count - 2;  // . and ..
}

// The CPU time the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
    const std::string stat = mqtttest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    long user = 0;
    long system = 0;
    // The fields after the command's closing parenthesis; utime is the 14th.
    std::sscanf(stat.c_str() + stat.rfind(')') + 2,
                "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user, &system);
    return user + system;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

TEST(HttpService, OutOfDescriptorsItPausesThenServesAgain) {
    ServiceRun run;
    const int port = mqtttest::FreeLoopbackPort();
    auto& service = run.Start({"--http-listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(GetStatus(port).rfind("HTTP/1.1 200", 0), 0u);

    // Room for two connections more, then none.
    const std::size_t open = OpenDescriptors(service.Pid());
    rlimit limit{};
    ASSERT_EQ(prlimit(service.Pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = open + 2;
    ASSERT_EQ(prlimit(service.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
    std::vector<int> clients;
    for (int client = 0; client < 6; ++client) {
        clients.push_back(ConnectTo(port));
    }
    const std::string stuck = "http: cannot take connections: Too many open files";
    ASSERT_TRUE(run.WaitForLog(stuck)) << run.Log();

    // Held at the limit: the listener waits instead of spinning.
    const long ticks = CpuTicks(service.Pid());
    const long per_second = sysconf(_SC_CLK_TCK);
    struct timespec two_seconds = {2, 0};
    nanosleep(&two_seconds, nullptr);
    EXPECT_LT(CpuTicks(service.Pid()) - ticks, per_second / 2) << "spins at the limit";

    for (const int fd : clients) {
        close(fd);
    }
    std::string answer;
    EXPECT_TRUE(Eventually(
        [&] {
            answer = GetStatus(port);
            return answer.rfind("HTTP/1.1 200", 0) == 0;
        },
        std::chrono::seconds(10)))
        << answer << run.Log();
    EXPECT_EQ(Count(run.Log(), stuck), 1u) << run.Log();
}

}  // namespace
