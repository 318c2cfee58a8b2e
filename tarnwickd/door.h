#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tarnwickd {

struct ServiceOptions;

// Why a door cannot start.
struct DoorError {
    enum class Kind {
        kConfiguration,  // only a changed configuration cures it
        kInUse,          // another service serves this port already
    };
    Kind kind = Kind::kConfiguration;
    std::string message;
};

// What a door says of itself, for the health and the metrics.
struct DoorHealth {
    std::string door;     // "socket", "http", "mqtt"
    std::string state;    // "listening", "connected", "connecting", "disconnected"
    bool serving = true;  // it serves as configured (MQTT: connected to the broker)
    std::size_t clients = 0;
};

// One way into the service (the control socket, HTTP, MQTT). The service
// calls every door the same way, in this order:
//   Check       everything that can be known wrong without taking anything
//               (files, certificates, combinations of settings); also what
//               `tarnwickd --check-config` runs, beside a running service;
//   Start       before the port is touched: Check, then take what the door
//               serves with (its listening socket, its address bound); the
//               loop is not turning yet, so nothing is served before the
//               port is bound;
//   StopTaking  the stop has begun: the door answers each command that
//               still comes with its refusal (the entry refuses it anyway);
//   Flush       the running pulses are ended: send what is owed (answers,
//               states, `offline`) and close;
//   Flushed     polled between turns until every door says yes, or the
//               stop's deadline has passed.
// A door hands every command to the one CommandEntry and listens to its
// latches; it never calls another door.
class Door {
public:
    virtual ~Door() = default;

    virtual std::optional<DoorError> Check() const = 0;
    virtual std::optional<DoorError> Start() = 0;
    virtual void StopTaking() = 0;
    virtual void Flush() = 0;
    virtual bool Flushed() const = 0;

    // SIGHUP: takes what may change without a restart from `fresh` (the
    // configuration read again); what it took, for the log, or nothing.
    virtual std::optional<std::string> Reload(const ServiceOptions& fresh) = 0;

    // A few words for systemd's STATUS= line ("socket: 2 clients").
    virtual std::string Status() const = 0;

    virtual DoorHealth Health() const = 0;
};

}  // namespace tarnwickd
