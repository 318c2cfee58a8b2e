#pragma once

#include <memory>
#include <string>

#include "child_process.h"

namespace mqtttest {

// A loopback TCP port that nothing listens on now.
int FreeLoopbackPort();

// Debian's Mosquitto broker on a free loopback port, with a config the test
// writes into `folder`. `extra_config` adds lines such as password_file.
class TestBroker {
public:
    TestBroker(const std::string& folder, const std::string& extra_config = "");

    // Starts the broker and waits until it accepts connections.
    void Start();
    // Ends it at once, as a crash would.
    void Kill();
    // Stops it (SIGSTOP), as a broker that hangs: connections stay open and
    // nothing is answered; Resume lets it go on.
    void Pause();
    void Resume();

    int Port() const { return port_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

private:
    std::string folder_;
    std::string config_path_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace mqtttest
