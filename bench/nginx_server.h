#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bench/child_process.h"

namespace bench {

// Debian's nginx, unpacked from its package (so no system service is ever
// started), as one process in the foreground on a free loopback port,
// serving `body` as a static JSON file at `path` with keep-alive. Its config,
// pid file, logs and temporary folders go into `folder`. It is killed when
// this object goes away.
class NginxServer {
public:
    // Returns once it accepts connections. Throws std::runtime_error, with
    // its error log, when it does not within 10 s.
    NginxServer(const std::string& nginx, const std::filesystem::path& folder,
                const std::string& path, const std::string& body);

    int Port() const { return port_; }

private:
    // Writes the site and the config and returns the command line.
    static std::vector<std::string> Configure(const std::string& nginx,
                                              const std::filesystem::path& folder, int port,
                                              const std::string& path, const std::string& body);

    int port_;
    ChildProcess process_;
};

}  // namespace bench
