#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "relayops/command.h"
#include "relayops/command_executor.h"
#include "tarnwickd/origin.h"
#include "tarnwickd/service_log.h"

namespace tarnwickd {

// What became of one command handed to the entry.
struct Submission {
    // Why it was not carried out (the service is stopping, no port yet):
    // the door answers it as its own kind of refusal.
    std::optional<std::string> refused;
    relayops::Execution execution;  // when carried out
    // A pulse's time until its restore.
    std::optional<std::chrono::milliseconds> pulse_left;
};

// The one way in for a command from any door: it is refused once the stop
// has begun, carried out by the executor otherwise, and logged once with
// its origin. Every latch the executor makes, whoever caused it, goes out to
// the listeners (the doors), in the order they were added.
class CommandEntry : public relayops::LatchListener {
public:
    using Clock = relayops::CommandExecutor::Clock;

    // `log` must outlive the entry.
    explicit CommandEntry(ServiceLog& log);
    CommandEntry(const CommandEntry&) = delete;
    CommandEntry& operator=(const CommandEntry&) = delete;

    // Commands go to `executor` from here on; it must outlive the entry's
    // use, and the entry listens to its latches.
    void Attach(relayops::CommandExecutor& executor);

    // `listener` is told of every later latch; it must outlive the entry's use.
    void AddListener(relayops::LatchListener& listener);

    Submission Submit(const relayops::Command& command, const Origin& origin);

    // Every command from now on is refused: the stop has begun.
    void StopTaking();

    // The board as the executor keeps it; 0 and the default port before Attach.
    std::uint8_t RelayByte() const;
    std::int32_t PortAddress() const;
    bool Pulsing(int relay) const;

    void Latched(const relayops::Latch& latch) override;

private:
    // One line per changing command: who sent it, and what became of it.
    void Log(const relayops::Command& command, const Origin& origin, const Submission& submission);

    ServiceLog& log_;
    relayops::CommandExecutor* executor_ = nullptr;
    bool taking_ = true;
    std::vector<relayops::LatchListener*> listeners_;
};

}  // namespace tarnwickd
