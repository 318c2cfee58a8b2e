#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/mqtt_probe.h"

namespace bench {

// Debian's /usr/bin/python3 running `script` (bench/mqtt_echo.py) on the
// broker at loopback `broker_port`: the floor a relay daemon in Python sets,
// timed from a command's publish to its state's arrival, as tarnwickd's
// command to state is. It is killed when this object goes away.
class PythonEcho {
public:
    // Returns once the echo is subscribed. Throws std::runtime_error, with
    // its output, when it is not within 10 s.
    PythonEcho(const std::string& script, int broker_port);

    // One command to relay 3, on and off in turn, to its echoed state.
    void RoundTrip();

    const std::vector<double>& SamplesMs() const { return ms_; }

private:
    ChildProcess echo_;
    std::optional<MqttProbe> probe_;
    std::vector<double> ms_;
};

}  // namespace bench
