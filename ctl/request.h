#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "relayops/relay_switching.h"

namespace ctl {

// What a command asks of the board, once its words have been checked.
enum class Operation { kStatus, kSwitch, kSet, kPulse };

struct Request {
    Operation operation = Operation::kStatus;
    relayops::RelaySwitch how = relayops::RelaySwitch::kOn;  // kSwitch
    std::vector<int> relays;                // kSwitch: those named; kPulse: the one
    std::uint8_t byte = 0;                  // kSet
    std::chrono::milliseconds duration{0};  // kPulse

    friend bool operator==(const Request&, const Request&) = default;
};

// Whether the request latches; only those write to the port.
inline bool Changes(const Request& request) {
    return request.operation != Operation::kStatus;
}

}  // namespace ctl
