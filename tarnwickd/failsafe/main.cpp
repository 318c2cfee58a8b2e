// tarnwickd-failsafe: the units' ExecStopPost=. When tarnwickd ended without
// being asked to (a crash, a fatal signal, the watchdog's SIGABRT, OOM,
// SIGKILL) after it had bound its port, it latches the board profile's
// failure state there; a clean stop keeps the relays as they are. It takes
// the options tarnwickd runs with, to find the same port and state folder.

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "board/relay_controller.h"
#include "lptio/driver_binding.h"
#include "relayops/board_profile_file.h"
#include "tarnwickd/bound_marker.h"
#include "tarnwickd/failure_state.h"
#include "tarnwickd/hex_byte.h"
#include "tarnwickd/service_log.h"
#include "tarnwickd/service_options.h"

namespace {

using tarnwickd::Priority;

// The exit status of a failure state that was owed and not latched.
constexpr int kNotLatched = 1;

// Why the run that ended is not known to have bound `port`, or nothing
// when its marker holds the run's invocation ID. The marker goes either way.
std::optional<std::string> NotBound(const tarnwickd::BoundMarker& marker, std::int32_t port,
                                    tarnwickd::ServiceLog& log) {
    const std::string port_name = board::PortAddressName(port);
    if (!marker.folder) {
        return "no state folder (state-directory, or systemd's $STATE_DIRECTORY) tells whether "
               "that run bound " +
               port_name;
    }
    const tarnwickd::StateRead read =
        marker.folder->Read(marker.name, tarnwickd::kBoundMarkerMaxBytes);
    if (const auto error = marker.folder->Remove(marker.name)) {
        log.Write(Priority::kWarning, "tarnwickd-failsafe: " + *error);
    }
    if (!read.error.empty()) {
        return read.error;
    }
    if (read.text != marker.text) {
        // The port may be another program's: the window's, ctl's.
        return "that run never bound " + port_name;
    }
    return std::nullopt;
}

// Binds the port as tarnwickd does, and latches the failure state once.
int Latch(const std::string& ended, std::int32_t port, tarnwickd::ServiceLog& log) {
    const std::string port_name = board::PortAddressName(port);
    const auto not_latched = [&](const std::string& why) {
        log.Write(Priority::kError,
                  ended + ": the failure state was not latched on " + port_name + ": " + why);
        return kNotLatched;
    };
    const relayops::BoardProfileResult profile = relayops::LoadBoardProfileFromEnvironment();
    if (!profile.error.empty()) {
        return not_latched(profile.error);
    }
    const std::uint8_t relays = tarnwickd::FailureOffRelays(profile.profile);
    if (relays == 0) {
        log.Write(Priority::kNotice, ended + ": relays kept (no relay has failure = off)");
        return 0;
    }
    lptio::BindOptions options;
    options.only_port = port;
    const lptio::Binding binding = lptio::BindFromEnvironment(options);
    if (!binding.driver) {
        return not_latched(binding.error);
    }
    board::RelayController controller(*binding.driver);
    controller.SetActivePortAddress(port);
    // As the service's first latch: the control register set up, the
    // other relays read back and kept.
    controller.InitControlPort();
    const auto held = static_cast<std::uint8_t>(controller.ReadBackRelayState());
    const std::uint8_t byte = tarnwickd::FailureByte(held, profile.profile);
    controller.LatchRelayByte(byte);
    log.Write(Priority::kWarning, ended + ": latched " + tarnwickd::HexByte(byte) + " on " +
                                      port_name +
                                      " (failure state: " + tarnwickd::FailureStateText(relays) +
                                      "; it held " + tarnwickd::HexByte(held) + ")");
    return 0;
}

int Run(const std::vector<std::string>& args, tarnwickd::ServiceLog& log) {
    const char* result = std::getenv("SERVICE_RESULT");
    const bool unasked = result != nullptr && std::string(result) != "success";
    const std::string ended = result == nullptr
                                  ? std::string("SERVICE_RESULT is not set")
                                  : "tarnwickd ended with result '" + std::string(result) + "'";
    const tarnwickd::OptionsResult read =
        tarnwickd::ReadOptions(args, tarnwickd::SystemOptionSources());
    if (read.outcome != tarnwickd::OptionsResult::Outcome::kRun) {
        const std::string why = read.outcome == tarnwickd::OptionsResult::Outcome::kError
                                    ? read.error
                                    : "give the options tarnwickd runs with";
        log.Write(unasked ? Priority::kWarning : Priority::kNotice,
                  ended + ": relays kept; cannot read tarnwickd's options: " + why);
        return 0;
    }
    const std::int32_t port = read.options.port_address;
    const std::optional<std::string> not_bound =
        NotBound(tarnwickd::RunMarker(read.options.state_directory, port), port, log);
    if (!unasked) {
        log.Write(Priority::kNotice, ended + ": relays kept");
        return 0;
    }
    if (not_bound) {
        log.Write(Priority::kNotice, ended + ": relays kept; " + *not_bound);
        return 0;
    }
    return Latch(ended, port, log);
}

}  // namespace

int main(int argc, char** argv) {
    tarnwickd::ServiceLog log(std::cerr, tarnwickd::ServiceLog::StandardErrorIsJournal());
    return Run(std::vector<std::string>(argv + 1, argv + argc), log);
}
