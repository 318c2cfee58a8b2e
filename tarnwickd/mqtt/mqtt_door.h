#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "relayops/board_profile.h"
#include "tarnwickd/command_entry.h"
#include "tarnwickd/door.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/mqtt/broker_link.h"
#include "tarnwickd/mqtt/relay_bridge.h"
#include "tarnwickd/mqtt/topics.h"
#include "tarnwickd/service_log.h"
#include "tarnwickd/service_options.h"

namespace common {
class TerminationSignals;
}

namespace tarnwickd {

// How the service's link reaches the broker of `options` (which must hold
// one). With --remove-discovery it has a client id of its own, so that it
// takes no session from a running service, and serves nothing.
LinkSettings LinkSettingsFor(const ServiceOptions& options);

// `tarnwickd --remove-discovery`: RemoveDiscovery (discovery_removal.h) for the
// broker and the board of `options` (which must hold one), with a loop and a
// client of its own, and without the port. Returns the error for the last
// line of the program, or nothing once the count of configs removed is logged.
std::optional<std::string> RemoveDiscoveryConfigs(const ServiceOptions& options, ServiceLog& log,
                                                  common::TerminationSignals& signals);

// The board's MQTT door, when a broker is configured: libmosquitto, the
// board's topics, the link to the broker and the bridge between them and
// the command entry.
class MqttDoor : public Door {
public:
    // A failure no retry can cure (a refused login, a broker certificate
    // that fails verification, another bridge of the same board name taking
    // over the session): the service stops with a configuration error.
    using Fatal = std::function<void(const std::string& reason)>;

    // `options` must hold a broker; `version` goes in the discovery configs.
    // Everything passed by reference must outlive the door; `profile` is
    // read at each use (the service changes it in place on a reload).
    MqttDoor(EventLoop& loop, CommandEntry& entry, const ServiceOptions& options,
             const relayops::BoardProfile& profile, std::string version, ServiceLog& log,
             Fatal fatal);
    // Writes the stop line of a close the broker did not see through.
    ~MqttDoor() override;
    MqttDoor(const MqttDoor&) = delete;
    MqttDoor& operator=(const MqttDoor&) = delete;

    // The TLS files, loaded as the connect will.
    std::optional<DoorError> Check() const override;
    // Sets up the client and listens to the entry; connects on the loop's
    // first turn, since resolving the broker's name may block.
    std::optional<DoorError> Start() override;
    void StopTaking() override;
    // Publishes `offline` once the states before it, and disconnects; the
    // loop's turns carry it out.
    void Flush() override;
    bool Flushed() const override;
    // Republishes the discovery configs with the profile's names, pulse
    // lengths, supplies and groups, and the groups' states.
    std::optional<std::string> Reload(const ServiceOptions& fresh) override;
    // The connection, and the count of commands the board's rules refused.
    std::string Status() const override;
    DoorHealth Health() const override;

private:
    void LogStop();

    const MosquittoLibrary library_;
    EventLoop& loop_;
    CommandEntry& entry_;
    const ServiceOptions& options_;
    const relayops::BoardProfile& profile_;
    std::string version_;
    ServiceLog& log_;
    Fatal fatal_;
    Topics topics_;
    BrokerLink link_;
    std::optional<RelayBridge> bridge_;
    EventLoop::SourceId connect_ = 0;
    bool flushing_ = false;
    bool stop_logged_ = false;
};

}  // namespace tarnwickd
