#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_process.h"

namespace bench {

// Debian's Mosquitto on a free loopback port, anonymous, with nothing kept
// on disk and room for 10000 messages queued per client. Its config and log go into `folder`. The
// broker is killed when this object goes away.
class LoopbackBroker {
public:
    // Returns once the broker accepts connections. Throws std::runtime_error,
    // with the broker's log, when it does not within 10 s.
    explicit LoopbackBroker(const std::filesystem::path& folder);

    int Port() const { return port_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

private:
    // Writes the config and returns the broker's command line.
    static std::vector<std::string> Configure(const std::filesystem::path& folder, int port);

    int port_;
    ChildProcess process_;
};

}  // namespace bench
