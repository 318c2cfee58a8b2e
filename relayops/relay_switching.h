#pragma once

#include <cstdint>
#include <span>

namespace relayops {

// What a command does to each relay it names.
enum class RelaySwitch { kOn, kOff, kToggle };

// Returns `byte` with every relay in `relays` (each 1..8) switched as `how`
// says and every other relay as it was. A relay named twice under kToggle
// flips twice.
std::uint8_t SwitchRelays(std::uint8_t byte, std::span<const int> relays, RelaySwitch how);

}  // namespace relayops
