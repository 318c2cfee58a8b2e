/*
 * Keeps a marker file for each port in the state folder. ForgetBound clears an old marker before
 * the port is bound and returns the run's own, which MarkBound writes once the port is bound. A
 * file that cannot be removed or written leads to a warning in the log, not to a failure for the
 * caller.
 */
#include "tarnwickd/bound_marker.h"

#include <cstdio>
#include <cstdlib>

#include "tarnwickd/failure_state.h"

namespace tarnwickd {

namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

const char* kUnlatched = "should tarnwickd end unasked, the failure state will not be latched";

}  // namespace

BoundMarker RunMarker(const std::optional<std::string>& state_directory, std::int32_t port) {
    // Room for "bound-", the eight hex digits of any 32-bit port and the terminating null: 15 of
    // 16 bytes.
    char name[16];
    std::snprintf(name, sizeof name, "bound-%x", static_cast<unsigned>(port));
    // Without an invocation ID the text is just the line end.
    return {StateFolder::Locate(state_directory, Variable(kStateDirectoryVariable)), name,
            Variable(kInvocationVariable).value_or("") + "\n"};
}

BoundMarker ForgetBound(const std::optional<std::string>& state_directory, std::int32_t port,
                        ServiceLog& log) {
    BoundMarker marker = RunMarker(state_directory, port);
    if (marker.folder) {
        if (const auto error = marker.folder->Remove(marker.name)) {
            log.Write(Priority::kWarning, "state folder: " + *error);
        }
    }
    return marker;
}

void MarkBound(const BoundMarker& marker, const relayops::BoardProfile& profile, ServiceLog& log) {
    if (!marker.folder) {
        if (const std::uint8_t relays = FailureOffRelays(profile)) {
            log.Write(Priority::kWarning,
                      "no state folder (state-directory, or systemd's $STATE_DIRECTORY): " +
                          std::string(kUnlatched) + " (" + FailureStateText(relays) + ")");
        }
        return;
    }
    if (const auto error = marker.folder->Write(marker.name, marker.text)) {
        log.Write(Priority::kWarning, "state folder: " + *error + "; " + kUnlatched);
    }
}

}  // namespace tarnwickd
