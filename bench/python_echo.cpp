/*
 * Starts the Python echo, waits for its "ready" line and only then connects the MQTT probe that
 * does the timing. Each round trip publishes to the relay's /set topic, waits for the same payload
 * on /state and adds one sample in milliseconds.
 */
#include "bench/python_echo.h"

#include <chrono>
#include <stdexcept>

#include "bench/steady_now.h"

namespace bench {

namespace {

constexpr std::chrono::seconds kStepTimeout{10};
// Not tarnwickd's base: the echo shares the broker with the service.
const char* const kBase = "python-echo/bench";
const char* const kRelayTopic = "python-echo/bench/relay/3";
// Debian's, whatever python3 comes first on PATH: its paho is the package's.
const char* const kPython = "/usr/bin/python3";

}  // namespace

PythonEcho::PythonEcho(const std::string& script, int broker_port)
    : echo_({kPython, script, std::to_string(broker_port), kBase}, {},
            ChildProcess::Stderr::kWithOutput) {
    std::string output;
    if (!echo_.ReadUntilLine(output, "ready", std::chrono::steady_clock::now() + kStepTimeout)) {
        throw std::runtime_error("the Python echo did not get ready:\n" + output);
    }
    // The probe is optional because it can be built only here, after the echo has reported ready.
    probe_.emplace(broker_port, std::vector<std::string>{std::string(kRelayTopic) + "/state"},
                   kStepTimeout, "tarnwick-bench-python-probe");
}

void PythonEcho::RoundTrip() {
    // The sample count picks the payload: ON at 0, OFF at 1, ON at 2. Successive trips thus wait
    // for different payloads, and the previous trip's reply does not match.
    const std::string state = ms_.size() % 2 == 0 ? "ON" : "OFF";
    const std::int64_t sent_ns = SteadyNowNs();
    probe_->Publish(std::string(kRelayTopic) + "/set", state);
    const MqttProbe::Message reply =
        probe_->WaitFor(std::string(kRelayTopic) + "/state", state,
                        std::chrono::steady_clock::now() + kStepTimeout);
    ms_.push_back(static_cast<double>(reply.received_ns - sent_ns) / 1e6);
}

}  // namespace bench
