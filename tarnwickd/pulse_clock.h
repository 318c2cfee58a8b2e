#pragma once

#include "relayops/command_executor.h"
#include "tarnwickd/event_loop.h"
#include "tarnwickd/service_log.h"

namespace tarnwickd {

// Restores the executor's running pulses when they are due, as a timer of
// the loop armed at the next pulse end, so a pulse's wait blocks nothing.
// The timer goes before every other source of its turn: a pulse is the one
// command that promises a length.
class PulseClock {
public:
    // `loop`, `executor` and `log` must outlive the clock.
    PulseClock(EventLoop& loop, relayops::CommandExecutor& executor, ServiceLog& log);
    ~PulseClock();
    PulseClock(const PulseClock&) = delete;
    PulseClock& operator=(const PulseClock&) = delete;

    // Restores every running pulse now, in one latch: before the program ends.
    void EndAll();

private:
    void Log(const relayops::Latch& latch);

    EventLoop& loop_;
    relayops::CommandExecutor& executor_;
    ServiceLog& log_;
    EventLoop::SourceId timer_;
    EventLoop::SourceId prepare_;
};

}  // namespace tarnwickd
