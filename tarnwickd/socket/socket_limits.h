#pragma once

#include <chrono>
#include <cstddef>

namespace tarnwickd {

// What one control socket client may take of the service, so that no client,
// however it behaves, can stall the others or grow the memory.

// Clients at once; one more is told so in one line and closed.
inline constexpr std::size_t kMostSocketClients = 512;

// Of those, clients that watch: the rest of the room stays for clients that
// switch, so that watchers cannot shut them out.
inline constexpr std::size_t kMostWatchingClients = 448;

// Output a client has not read yet, beyond what the kernel holds for it: a
// client that reads nothing while latch lines are sent to it is dropped.
inline constexpr std::size_t kMostUnsentOutput = 64 * 1024;

// A client's requests wait while this much of its own output is unsent, so
// that one that sends without reading its answers is slowed, not dropped.
inline constexpr std::size_t kAnswersAhead = 16 * 1024;

// A client that neither watches nor has a pulse running is closed when it has
// not finished a request line for this long.
inline constexpr std::chrono::seconds kSilentClientLimit{10};

}  // namespace tarnwickd
