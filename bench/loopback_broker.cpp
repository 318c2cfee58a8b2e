#include "bench/loopback_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::milliseconds kRetryPause{20};
const char* const kBroker = "/usr/sbin/mosquitto";

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port the kernel just handed out; the broker binds it a moment later.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    const bool found = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!found) {
        throw std::runtime_error("no free loopback port for the broker");
    }
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return connected;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

LoopbackBroker::LoopbackBroker(const std::filesystem::path& folder)
    : port_(FreeLoopbackPort()),
      process_(Configure(folder, port_), {}, ChildProcess::Stderr::kDiscard) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!Accepts(port_)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("the broker did not start on port " + std::to_string(port_) +
                                     ":\n" + ReadFile(folder / "broker.log"));
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

std::vector<std::string> LoopbackBroker::Configure(const std::filesystem::path& folder, int port) {
    const std::filesystem::path config = folder / "mosquitto.conf";
    // Run as whoever runs the bench: as root, Mosquitto would otherwise
    // become the mosquitto user and could not write its log into our folder.
    const passwd* user = ::getpwuid(::geteuid());
    std::ofstream out(config);
    out << "listener " << port << " 127.0.0.1\n"
        << "allow_anonymous true\n"
        << "persistence false\n"
        << "user " << (user != nullptr ? user->pw_name : "root") << "\n"
        << "log_dest file " << (folder / "broker.log").string() << "\n";
    if (!out.flush()) {
        throw std::runtime_error("cannot write the broker's config " + config.string());
    }
    return {kBroker, "-c", config.string()};
}

}  // namespace bench
