#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "relayops/board_profile.h"
#include "tarnwickd/service_log.h"
#include "tarnwickd/state_folder.h"

namespace tarnwickd {

// systemd's ID of one run of a unit, the same for its ExecStart= and its
// ExecStopPost=, new at each restart.
inline constexpr const char* kInvocationVariable = "INVOCATION_ID";
// A marker holds an ID of 32 hex digits and its line end.
inline constexpr std::size_t kBoundMarkerMaxBytes = 64;

// The file in the state folder that says a run of the service bound its
// port: tarnwickd-failsafe latches the failure state only for a run that
// did, and so never takes a port from a program that held it all along.
struct BoundMarker {
    std::optional<StateFolder> folder;  // none: no state folder, no marker
    std::string name;                   // "bound-378" for $378
    // The run's invocation ID, as a line: a marker that a power cut left
    // is no other run's.
    std::string text;
};

// The marker of this process's run on `port`, in the folder that
// `state_directory` (the option) or $STATE_DIRECTORY names.
BoundMarker RunMarker(const std::optional<std::string>& state_directory, std::int32_t port);

// Before the port is bound: removes a marker that an earlier run left
// (a power cut, a failsafe that never ran). The run's marker, for MarkBound.
BoundMarker ForgetBound(const std::optional<std::string>& state_directory, std::int32_t port,
                        ServiceLog& log);

// Right after the port is bound: writes the marker. A warning when it
// cannot be, or when there is no folder while `profile` has relays with a
// failure state to latch.
void MarkBound(const BoundMarker& marker, const relayops::BoardProfile& profile, ServiceLog& log);

}  // namespace tarnwickd
