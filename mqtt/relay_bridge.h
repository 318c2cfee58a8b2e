#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "board/port_access.h"
#include "board/relay_controller.h"
#include "mqtt/bridge_options.h"
#include "mqtt/incoming_message.h"
#include "mqtt/publisher.h"
#include "mqtt/topics.h"

namespace mqtt {

// What the bridge needs to know about the board it serves.
struct BridgeSettings {
    std::string board;
    std::int32_t port_base = 888;
    bool discovery = true;
    std::array<std::string, 8> relay_names;  // empty: "Relay n"
    std::string version;                     // for the discovery configs
};

// Turns messages into latches and latches into state messages, one message
// at a time. A pulse latches at once and is restored later, when the session
// calls EndPulsesDue; commands keep being served meanwhile. A set or toggle
// of the pulsed relay, or a whole byte, cancels the restore (the newer
// command wins); a new pulse on it restarts the wait and keeps the state
// it will return to.
class RelayBridge {
public:
    using Clock = std::chrono::steady_clock;

    // `port`, `topics`, `publisher` and `log` must outlive the bridge. Makes
    // no port access.
    RelayBridge(board::PortAccess& port, const BridgeSettings& settings, const Topics& topics,
                Publisher& publisher, std::ostream& log);

    // keep reads the data register back and writes nothing; off or a byte
    // initialises the control register and latches.
    void Start(const StartState& start);

    // Publishes the discovery configs (when on), every state and `online`:
    // what the broker must hold after each connect.
    void PublishEverything();

    // Acts on one message that arrived on `topic`; a message that is no
    // command is logged with the reason and changes nothing. `now` is when
    // a pulse starts.
    void HandleMessage(std::string_view topic, std::string_view payload, Clock::time_point now);

    // When the earliest running pulse ends; nothing when none runs.
    std::optional<Clock::time_point> NextPulseEnd() const;

    // Restores every pulse that has ended by `now`, all in one latch.
    void EndPulsesDue(Clock::time_point now);

    // Restores every running pulse now, in one latch: for shutting down.
    void EndAllPulses();

    // The byte the board holds, as far as the bridge knows.
    std::uint8_t RelayByte() const { return byte_; }

private:
    struct RunningPulse {
        Clock::time_point ends;
        bool back_on;  // the state the relay returns to
    };

    void Switch(const SwitchCommand& command, std::string_view topic, std::string_view payload);
    void StartPulse(const PulseCommand& command, Clock::time_point now);
    void EndPulses(Clock::time_point until);
    void Latch(std::uint8_t byte, const std::string& why);
    void PublishStates();
    void PublishDiscovery();

    board::PortAccess& port_;
    board::RelayController controller_;
    BridgeSettings settings_;
    const Topics& topics_;
    Publisher& publisher_;
    std::ostream& log_;
    bool control_initialised_ = false;
    std::uint8_t byte_ = 0;
    std::array<std::optional<RunningPulse>, 8> pulses_;  // pulses_[0] is relay 1
};

}  // namespace mqtt
