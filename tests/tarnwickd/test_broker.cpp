/*
 * Runs a real Mosquitto process for the tests. The constructor picks a port and writes the config,
 * Start launches the broker on them and polls the port until a connection succeeds, and the other
 * methods act on the process through signals. Port and config outlive Kill, so a later Start
 * brings the broker back at the same address.
 */
#include "test_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>

namespace mqtttest {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

}  // namespace

int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel choose; getsockname then writes the chosen port over it in address.
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        throw std::runtime_error("no free loopback port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

TestBroker::TestBroker(const std::string& folder, const std::string& extra_config)
    : folder_(folder), config_path_(folder + "/mosquitto.conf"), port_(FreeLoopbackPort()) {
    const passwd* user = getpwuid(geteuid());
    std::ofstream config(config_path_);
    config << "listener " << port_ << " 127.0.0.1\n"
           << "persistence false\n"
           // Run as whoever runs the test, so that it reads the test's files.
           << "user " << (user != nullptr ? user->pw_name : "root") << "\n"
           << (extra_config.find("password_file") == std::string::npos ? "allow_anonymous true\n"
                                                                       : "allow_anonymous false\n")
           << extra_config;
}

void TestBroker::Start() {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/sbin/mosquitto", "-c", config_path_},
        std::map<std::string, std::string>{}, folder_ + "/broker.log");
    // On a timeout the broker's own log goes into the exception, as it usually holds the reason.
    if (!Eventually([&] { return Accepts(port_); }, std::chrono::seconds(10))) {
        throw std::runtime_error("the broker did not start: " + ReadFile(folder_ + "/broker.log"));
    }
}

// Does nothing when no broker runs. SIGKILL also ends a broker that Pause has stopped, and waiting
// for the exit comes before the process object is dropped.
void TestBroker::Kill() {
    if (process_) {
        process_->Signal(SIGKILL);
        process_->WaitForExit(std::chrono::seconds(5));
        process_.reset();
    }
}

// Pause and Resume use process_ unchecked, so they may be called only between Start and Kill.
void TestBroker::Pause() {
    process_->Signal(SIGSTOP);
}

void TestBroker::Resume() {
    process_->Signal(SIGCONT);
}

}  // namespace mqtttest
