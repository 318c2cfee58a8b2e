#include "bench/loopback_broker.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "bench/loopback_port.h"
#include "bench/text_file.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::milliseconds kRetryPause{20};
const char* const kBroker = "/usr/sbin/mosquitto";

}  // namespace

LoopbackBroker::LoopbackBroker(const std::filesystem::path& folder)
    : port_(FreeLoopbackPort()),
      process_(Configure(folder, port_), {}, ChildProcess::Stderr::kDiscard) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!LoopbackAccepts(port_)) {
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
        // A backlog of a thousand commands for a service that latches them
        // one by one must wait in the broker, not be dropped at its default 1000.
        << "max_queued_messages 10000\n"
        << "user " << (user != nullptr ? user->pw_name : "root") << "\n"
        << "log_dest file " << (folder / "broker.log").string() << "\n";
    if (!out.flush()) {
        throw std::runtime_error("cannot write the broker's config " + config.string());
    }
    return {kBroker, "-c", config.string()};
}

}  // namespace bench
