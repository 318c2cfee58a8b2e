#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/termination_signals.h"
#include "lptio/driver_binding.h"
#include "relayops/board_profile.h"
#include "relayops/command_executor.h"
#include "tarnwickd/command_entry.h"
#include "tarnwickd/door.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/pulse_clock.h"
#include "tarnwickd/service_log.h"
#include "tarnwickd/service_options.h"

namespace tarnwickd {

// How a run of the service ended, for main to turn into an exit code.
enum class ServiceOutcome {
    kStopped,        // on a stop signal, the clean way
    kConfiguration,  // only a changed configuration cures it
    kPortUnusable,   // no port, or another service has it: worth a retry later
    kExhausted,      // memory or descriptors ran out mid-run
};

// The service: owns the loop, the one command entry, the executor, the pulse
// clock and the doors. Run starts them in order (the doors' checks, the
// port, the start state, readiness) and stops them in one exit phase: stop
// taking commands at every door, end the running pulses, flush what is owed
// within a bound, exit.
class Service {
public:
    // `options` and `log` must outlive the service; `version` goes to MQTT's
    // discovery configs.
    Service(const ServiceOptions& options, relayops::BoardProfile profile, std::string version,
            ServiceLog& log);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    ServiceOutcome Run();

private:
    std::optional<ServiceOutcome> StartDoors();
    std::optional<ServiceOutcome> BindPort();
    void BeginStop(const std::string& why);
    void CheckFlushed();
    void Reload();
    void Notify(const std::string& state) const;
    std::string Status() const;

    const ServiceOptions& options_;
    relayops::BoardProfile profile_;
    std::string version_;
    ServiceLog& log_;
    common::TerminationSignals signals_;
    EventLoop loop_;
    CommandEntry entry_;
    std::vector<std::unique_ptr<Door>> doors_;
    lptio::Binding binding_;
    std::unique_ptr<relayops::CommandExecutor> executor_;
    std::unique_ptr<PulseClock> pulses_;
    bool stopping_ = false;
    std::string stop_reason_;
    std::optional<ServiceOutcome> outcome_;
    EventLoop::SourceId flush_deadline_ = 0;
    EventLoop::SourceId flush_check_ = 0;
};

}  // namespace tarnwickd
