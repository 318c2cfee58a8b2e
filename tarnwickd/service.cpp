/*
 * The service's life runs from here: Run starts the doors, binds the port and turns the loop until
 * BeginStop has set an outcome and the doors are flushed. Signals, a fatal report from the MQTT
 * door and exceptions from the loop all end in BeginStop, whose first call decides the outcome.
 * SIGHUP instead goes to Reload, which changes the profile in place and offers the new options to
 * each door. The start options stay in configuration_ throughout, as the measure of what still
 * needs a restart.
 */
#include "tarnwickd/service.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "tarnwickd/bound_marker.h"
#include "tarnwickd/http/http_door.h"
#include "tarnwickd/kept_state.h"
#include "tarnwickd/mqtt/mqtt_door.h"
#include "tarnwickd/reload_handshake.h"
#include "tarnwickd/restart_settings.h"
#include "tarnwickd/socket/socket_door.h"
#include "tarnwickd/start_state.h"
#include "tarnwickd/stop_signals.h"

namespace tarnwickd {

namespace {

// How long the stop may take to send what is owed (answers, states,
// `offline`) before it exits anyway: well inside systemd's stop timeout.
constexpr std::chrono::seconds kFlushLimit{3};

// The separator goes in only once the text is not empty: "a" and "b" with ", " give "a, b", and no
// parts give an empty text.
std::string Joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

}  // namespace

Service::Service(Configuration configuration, ConfigurationReader reread, std::string version,
                 ServiceLog& log)
    : configuration_(std::move(configuration)),
      reread_(std::move(reread)),
      version_(std::move(version)),
      log_(log),
      entry_(loop_, log) {}

// The doors go before the executor they never see, and the loop last.
Service::~Service() = default;

// The order made here is the order in which doors are checked, started, reloaded, stopped and
// listed in the status. The socket door is made in every case, the other two only when configured.
// Doors are appended, so this must run once per service: through Check or through Run, not both.
void Service::MakeDoors() {
    const ServiceOptions& options = configuration_.options;
    const relayops::BoardProfile& profile = configuration_.profile;
    doors_.push_back(std::make_unique<SocketDoor>(loop_, entry_, options.port_address, profile,
                                                  history_, log_, options.socket_admin_group));
    if (options.http.listen) {
        doors_.push_back(std::make_unique<HttpDoor>(loop_, entry_, profile, options.http, log_,
                                                    history_, *this));
    }
    if (options.broker) {
        // This door can end the run by itself, with an outcome that says only a changed
        // configuration helps.
        doors_.push_back(std::make_unique<MqttDoor>(
            loop_, entry_, options, profile, version_, log_, [this](const std::string& reason) {
                BeginStop(reason, ServiceOutcome::kConfiguration);
            }));
    }
}

// Stops at the first door with an error. No door is started and no port is bound.
std::optional<std::string> Service::Check() {
    MakeDoors();
    for (const std::unique_ptr<Door>& door : doors_) {
        if (const std::optional<DoorError> error = door->Check()) {
            return error->message;
        }
    }
    return std::nullopt;
}

// The first door that fails ends the start. Something already in use is reported as kPortUnusable,
// which is worth a retry; any other error counts as a configuration error. Doors started earlier
// are left to the destructor.
std::optional<ServiceOutcome> Service::StartDoors() {
    for (const std::unique_ptr<Door>& door : doors_) {
        if (const std::optional<DoorError> error = door->Start()) {
            log_.Write(Priority::kError, "tarnwickd: " + error->message);
            return error->kind == DoorError::Kind::kInUse ? ServiceOutcome::kPortUnusable
                                                          : ServiceOutcome::kConfiguration;
        }
    }
    if (!configuration_.options.broker) {
        log_.Write(Priority::kNotice, "no broker configured: serving without MQTT");
    }
    return std::nullopt;
}

// Only a relay whose power-on rule is kLast needs the folder; the first such relay is named. Call
// this after kept_ is made, or every such profile is refused.
std::optional<std::string> Service::StateFolderMissing() const {
    if (kept_ && kept_->HasFolder()) {
        return std::nullopt;
    }
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if (configuration_.profile.rules[static_cast<std::size_t>(relay - 1)].power_on ==
            relayops::PowerOn::kLast) {
            return "power-on." + std::to_string(relay) +
                   " = last needs a state folder to keep the relays in: set state-directory in "
                   "tarnwickd.conf, or run the service under systemd (StateDirectory=)";
        }
    }
    return std::nullopt;
}

// Binds the port and builds all that depends on it, in an order that matters: executor, kept
// state, recording, then the start state. What the last run kept is read before this run's latches
// can replace it, and the listeners are in place before the start state is latched.
std::optional<ServiceOutcome> Service::BindPort() {
    const BoundMarker marker = ForgetBound(configuration_.options.state_directory,
                                           configuration_.options.port_address, log_);
    lptio::BindOptions bind_options;
    bind_options.only_port = configuration_.options.port_address;
    binding_ = lptio::BindFromEnvironment(bind_options);
    if (!binding_.driver) {
        log_.Write(Priority::kError, binding_.error);
        return ServiceOutcome::kPortUnusable;
    }
    // Reached only with a driver in hand, so a failed bind leaves no new mark.
    MarkBound(marker, configuration_.profile, log_);
    executor_ = std::make_unique<relayops::CommandExecutor>(
        *binding_.driver, configuration_.options.port_address,
        relayops::CommandExecutor::Strobe::kByCaller, configuration_.profile);
    entry_.Attach(*executor_);
    const char* state_directory = std::getenv(kStateDirectoryVariable);
    // The configured folder and the one from the environment are passed separately; an unset
    // variable becomes nullopt, not an empty path.
    const std::optional<StateFolder> folder = StateFolder::Locate(
        configuration_.options.state_directory,
        state_directory ? std::optional<std::string>(state_directory) : std::nullopt);
    kept_ = std::make_unique<KeptState>(loop_, folder, configuration_.options.port_address, log_);
    StartRecording(folder);
    if (const std::optional<std::string> missing = StateFolderMissing()) {
        log_.Write(Priority::kError, "tarnwickd: " + *missing);
        return ServiceOutcome::kConfiguration;
    }
    // The locks are restored before OnLocksChanged is set below, and before the start state is
    // applied.
    executor_->RestoreRunTimeLocks(kept_->Locks());
    // Must be read before kept_ starts listening: the start's own latch would otherwise take the
    // place of the loads that a power-on of last asks for.
    const std::optional<std::uint8_t> last_loads = kept_->LastLoads();
    // From the start's own latch on, every latch is kept for the next run.
    executor_->AddListener(*kept_);
    entry_.OnLocksChanged([this](const relayops::RunTimeLocks& locks) { kept_->KeepLocks(locks); });
    ApplyStartState(*executor_, configuration_.options.start_state, configuration_.profile,
                    last_loads, log_);
    return std::nullopt;
}

void Service::WatchSignals() {
    // Whatever signal would end the process ends the run instead: the
    // pulses ended, the doors told, the socket removed.
    loop_.AddSignal(StopSignals(), [this](const signalfd_siginfo& info) {
        const int number = static_cast<int>(info.ssi_signo);
        if (IsStopRequest(number)) {
            BeginStop(
                "stopping on signal " + std::to_string(number) + " (" + strsignal(number) + ")",
                ServiceOutcome::kStopped);
            return;
        }
        // Kept only if no stop has begun, so that the number belongs to the outcome: a SIGUSR1
        // during a normal stop leaves it at 0.
        if (!outcome_) {
            ending_signal_ = number;
        }
        // The exit code follows the shell's rule of 128 plus the signal, so signal 10 is announced
        // as exit 138.
        BeginStop("tarnwickd: stopped on signal " + std::to_string(number) + " (" +
                      SignalName(number) + ", " + strsignal(number) +
                      "), which is no stop request: running pulses were ended; exit " +
                      std::to_string(128 + number),
                  ServiceOutcome::kSignalled);
    });
    loop_.AddSignal(SIGHUP, [this](const signalfd_siginfo& info) { Reload(info); });
}

ServiceOutcome Service::Run() {
    // A strobe ends on a timer of the loop: the kernel's default slack of
    // 50 us would lengthen every latch by as much.
    prctl(PR_SET_TIMERSLACK, 1UL);
    // Blocked from the start: a stop asked for while starting is served
    // once the loop turns, with the start state latched and restored as a
    // stop restores it.
    WatchSignals();
    // The doors start before the port is bound, so a door that cannot start ends the run before
    // any relay is touched.
    MakeDoors();
    if (const auto failed = StartDoors()) {
        return *failed;
    }
    if (const auto failed = BindPort()) {
        return *failed;
    }
    if (const auto interval = notifier_.WatchdogInterval()) {
        // Pinging at half the interval leaves room for a late turn: with 30 s allowed, a ping goes
        // out every 15 s. Each ping arms the next, so a loop that hangs stops pinging and systemd
        // can act.
        const auto every = *interval / 2;
        watchdog_ = loop_.AddTimer([this, every] {
            PingWatchdog();
            loop_.ArmAt(watchdog_, EventLoop::Clock::now() + every);
        });
        loop_.ArmAt(watchdog_, EventLoop::Clock::now() + every);
    }
    notifier_.Send("READY=1\nSTATUS=" + Status());
    // However the loop ends, no pulse outlives it.
    loop_.AddExit([this] { entry_.Finish(); });
    // The second pass exists for the stop: after an exception BeginStop sets up the flush, and the
    // loop must turn again to carry it out. If that pass throws too, BeginStop returns at once
    // because the outcome is set, and the run ends without a third try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            loop_.Run();
            break;
        } catch (const std::exception& error) {
            // Memory or descriptors ran out: the board must still be left as
            // the commands wanted it, and the doors told; once.
            BeginStop(std::string("tarnwickd: stopped, a resource ran out (") + error.what() +
                          "); running pulses were ended",
                      ServiceOutcome::kExhausted);
        }
    }
    // The loop no longer turns, so whatever the kept state and the history still hold is written
    // out here.
    if (kept_) {
        kept_->Flush();
    }
    if (history_file_) {
        history_file_->Flush();
    }
    log_.Flush();
    if (failure_) {
        log_.Write(Priority::kError, *failure_);
    }
    // A loop that ended without any call of BeginStop counts as kExhausted.
    return outcome_.value_or(ServiceOutcome::kExhausted);
}

// Begins the stop and returns; the loop goes on turning until the doors are flushed or the limit
// is reached. It may be called again from any source, but only the first call counts, so a later
// signal cannot change the outcome or start the time limit anew.
void Service::BeginStop(const std::string& why, ServiceOutcome outcome) {
    if (outcome_) {
        return;
    }
    outcome_ = outcome;
    notifier_.Send("STOPPING=1");
    // What went wrong is the last line, once the doors have said their own.
    if (outcome == ServiceOutcome::kStopped) {
        log_.Write(Priority::kNotice, why);
    } else {
        failure_ = why;
    }
    // From here no command is carried out, whichever door it comes through.
    entry_.StopTaking();
    // Every door stops taking before the pulses are ended below, so no new pulse can begin behind
    // Finish.
    for (const std::unique_ptr<Door>& door : doors_) {
        door->StopTaking();
    }
    // Comes before the doors' Flush, so the states that ending the pulses brings about are among
    // what is flushed. Run also hands Finish to the loop's exit, so it must bear a second call.
    entry_.Finish();
    for (const std::unique_ptr<Door>& door : doors_) {
        door->Flush();
    }
    flush_deadline_ = loop_.AddTimer([this] {
        log_.Write(Priority::kWarning, "stopping: not everything owed was sent within " +
                                           std::to_string(kFlushLimit.count()) + " s");
        loop_.Exit();
    });
    loop_.ArmAt(flush_deadline_, EventLoop::Clock::now() + kFlushLimit);
    // Looks again on each turn and leaves as soon as no door owes anything; one unflushed door is
    // enough to keep the loop going until the deadline.
    flush_check_ = loop_.AddPrepare([this] {
        for (const std::unique_ptr<Door>& door : doors_) {
            if (!door->Flushed()) {
                return;
            }
        }
        loop_.Exit();
    });
}

// A configuration that cannot be read changes nothing. Either way READY=1 follows RELOADING=1, or
// systemd would go on seeing a reload in progress.
void Service::Reload(const signalfd_siginfo& info) {
    if (outcome_) {
        return;  // stopping: nothing to reload for
    }
    notifier_.Send("RELOADING=1");
    const auto fresh = reread_();
    const auto* error = std::get_if<std::string>(&fresh);
    if (error) {
        log_.Write(Priority::kWarning,
                   "reload: " + *error + "; the configuration running stays as it was");
    } else {
        ReloadFrom(std::get<Configuration>(fresh));
    }
    // Answered only after the doors have reloaded, so the asker's wait covers the whole reload.
    // Settings that wait for a restart still count as success; only a failed read is answered with
    // false.
    if (AsksForAnswer(info)) {
        AnswerReload(info, error == nullptr);
    }
    notifier_.Send("READY=1\nSTATUS=" + Status());
}

// Applies what can change while clients are connected, and logs one line with what was taken and
// what has to wait.
void Service::ReloadFrom(const Configuration& fresh) {
    std::vector<std::string> taken;
    // In place: every door reads the names and pulse lengths from here.
    if (fresh.profile != configuration_.profile) {
        configuration_.profile = fresh.profile;
        // The executor is given the profile separately, besides the one the doors read.
        if (executor_) {
            executor_->SetProfile(fresh.profile);
        }
        taken.emplace_back("the board profile (names, pulse lengths, rules)");
    }
    for (const std::unique_ptr<Door>& door : doors_) {
        if (const auto took = door->Reload(fresh.options)) {
            taken.push_back(*took);
        }
    }
    std::string line = "reload: " + (taken.empty() ? "nothing changed" : Joined(taken, "; "));
    // configuration_.options is not replaced, so a setting waiting for a restart is named again at
    // each reload until the restart, or until it is set back.
    const std::vector<std::string> later =
        SettingsNeedingRestart(configuration_.options, fresh.options);
    if (!later.empty()) {
        line += "; changed but taken only at a restart: " + Joined(later, ", ");
    }
    log_.Write(later.empty() ? Priority::kNotice : Priority::kWarning, line);
}

void Service::StartRecording(const std::optional<StateFolder>& folder) {
    history_file_ =
        std::make_unique<HistoryFile>(loop_, folder, configuration_.options.port_address, log_);
    // The old records are loaded before the listeners are added, so this run's records come after
    // them.
    history_.Restore(history_file_->Load());
    entry_.AddRecordListener(history_);
    entry_.AddRecordListener(*history_file_);
    entry_.AddRecordListener(metrics_);
    entry_.AddListener(metrics_);
    entry_.OnPulseEnded([this](std::chrono::nanoseconds overrun) { metrics_.PulseEnded(overrun); });
}

ServiceHealth Service::Health() const {
    ServiceHealth health;
    health.port_address = configuration_.options.port_address;
    // The backend is not owned here. Before the port is bound, or once the backend is gone, the
    // port is reported as not answering, with 0 failures.
    const std::shared_ptr<const lptio::PortBackend> backend = binding_.backend.lock();
    health.port_answers =
        backend && backend->Answers(static_cast<std::uint32_t>(health.port_address));
    health.port_failures = backend ? backend->Failures() : 0;
    health.loop_wakeups = loop_.Wakeups();
    for (const std::unique_ptr<Door>& door : doors_) {
        health.doors.push_back(door->Health());
    }
    return health;
}

std::string Service::MetricsText() const {
    ServiceMetrics::Now now;
    now.byte = entry_.RelayByte();
    // A pointer into the running profile, not a copy; it is used only for the call below.
    now.names = &configuration_.profile.names;
    now.health = Health();
    now.waiting = entry_.Waiting();
    now.started = started_;
    now.version = version_;
    return metrics_.Text(now);
}

void Service::PingWatchdog() {
    notifier_.Send("WATCHDOG=1\nSTATUS=" + Status());
}

// The port comes first, then each door in the order made, joined by "; ". The same text goes out
// with readiness, each reload and each watchdog ping.
std::string Service::Status() const {
    std::vector<std::string> parts{"port " + board::PortAddressName(entry_.PortAddress())};
    for (const std::unique_ptr<Door>& door : doors_) {
        parts.push_back(door->Status());
    }
    return Joined(parts, "; ");
}

}  // namespace tarnwickd
