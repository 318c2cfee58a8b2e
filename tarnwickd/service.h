#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lptio/driver_binding.h"
#include "relayops/board_profile.h"
#include "relayops/command_executor.h"
#include "tarnwickd/command_entry.h"
#include "tarnwickd/door.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/history.h"
#include "tarnwickd/history_file.h"
#include "tarnwickd/kept_state.h"
#include "tarnwickd/service_log.h"
#include "tarnwickd/service_metrics.h"
#include "tarnwickd/service_options.h"
#include "tarnwickd/service_report.h"
#include "tarnwickd/systemd_notify.h"

namespace tarnwickd {

// Everything the service is configured by: the options and the board
// profile (with the names and pulse lengths the options override).
struct Configuration {
    ServiceOptions options;
    relayops::BoardProfile profile;
};

// Reads the configuration again, for SIGHUP: the configuration, or the error.
using ConfigurationReader = std::function<std::variant<Configuration, std::string>()>;

// How a run of the service ended, for main to turn into an exit code.
enum class ServiceOutcome {
    kStopped,        // on SIGTERM or SIGINT, the clean way
    kConfiguration,  // only a changed configuration cures it
    kPortUnusable,   // no port, or another service has it: worth a retry later
    kExhausted,      // memory or descriptors ran out mid-run
    // Stopped the clean way on a signal that is no stop request (SIGUSR1,
    // SIGXFSZ, ...): Service::EndingSignal says which.
    kSignalled,
};

// The service: owns the loop, the one command entry, the executor and the
// doors. Run starts them in order (every door's checks and
// listeners, then the port, the start state, readiness) and stops them in
// one exit phase: stop taking commands at every door, end the running
// pulses, flush what is owed within a bound, exit. It keeps the history and
// the metrics, which it reports to the doors that serve them.
class Service : public ServiceReport {
public:
    // `log` must outlive the service; `version` goes to MQTT's discovery
    // configs; `reread` is called on SIGHUP.
    Service(Configuration configuration, ConfigurationReader reread, std::string version,
            ServiceLog& log);
    ~Service() override;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    ServiceOutcome Run();

    // The signal that ended a run with kSignalled; 0 otherwise.
    int EndingSignal() const { return ending_signal_; }

    // Makes the doors and runs every check that needs no port and takes
    // nothing: --check-config. The error, or nothing.
    std::optional<std::string> Check();

    ServiceHealth Health() const override;
    std::string MetricsText() const override;

private:
    void MakeDoors();
    std::optional<ServiceOutcome> StartDoors();
    std::optional<ServiceOutcome> BindPort();
    // Why the profile cannot be served without a state folder, when it cannot.
    std::optional<std::string> StateFolderMissing() const;
    void WatchSignals();
    void BeginStop(const std::string& why, ServiceOutcome outcome);
    void Reload(const signalfd_siginfo& info);
    void ReloadFrom(const Configuration& fresh);
    void PingWatchdog();
    // The history, the kept one and the metrics hear of every record.
    void StartRecording(const std::optional<StateFolder>& folder);
    std::string Status() const;

    Configuration configuration_;
    ConfigurationReader reread_;
    std::string version_;
    ServiceLog& log_;
    SystemdNotifier notifier_;
    EventLoop loop_;
    CommandEntry entry_;
    std::vector<std::unique_ptr<Door>> doors_;
    lptio::Binding binding_;
    std::unique_ptr<relayops::CommandExecutor> executor_;
    std::unique_ptr<KeptState> kept_;
    History history_;
    std::unique_ptr<HistoryFile> history_file_;
    ServiceMetrics metrics_;
    std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
    std::optional<ServiceOutcome> outcome_;  // set once the stop has begun
    int ending_signal_ = 0;
    std::optional<std::string> failure_;  // why, when not on a stop signal
    EventLoop::SourceId flush_deadline_ = 0;
    EventLoop::SourceId flush_check_ = 0;
    EventLoop::SourceId watchdog_ = 0;
};

}  // namespace tarnwickd
