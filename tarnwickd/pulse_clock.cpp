/*
 * The loop's timer is kept in step with the executor's pulses: a prepare hook arms it for the next
 * pulse end or disarms it, and when it fires the pulses due are ended and logged. The executor
 * alone knows which pulses run, so nobody has to tell the clock when one begins or ends.
 */
#include "tarnwickd/pulse_clock.h"

#include <string>

#include "relayops/relay_status.h"
#include "tarnwickd/hex_byte.h"

namespace tarnwickd {

namespace {

// Before every door's sources.
constexpr EventLoop::Priority kPulsePriority = -100;

}  // namespace

PulseClock::PulseClock(EventLoop& loop, relayops::CommandExecutor& executor, ServiceLog& log)
    : loop_(loop), executor_(executor), log_(log) {
    timer_ = loop_.AddTimer([this] {
        if (const auto latch = executor_.EndPulsesDue(EventLoop::Clock::now())) {
            Log(*latch);
        }
    });
    loop_.SetPriority(timer_, kPulsePriority);
    prepare_ = loop_.AddPrepare([this] {
        if (const auto end = executor_.NextPulseEnd()) {
            loop_.ArmAt(timer_, *end);
        } else {
            loop_.Disarm(timer_);
        }
    });
}

PulseClock::~PulseClock() {
    // Both callbacks capture this object, so they must leave the loop before it is gone.
    loop_.Remove(timer_);
    loop_.Remove(prepare_);
}

void PulseClock::EndAll() {
    if (const auto latch = executor_.EndAllPulses()) {
        Log(*latch);
    }
}

// One latch may end several pulses; bits for relays 1 and 3 in pulses_ended give "1, 3".
void PulseClock::Log(const relayops::Latch& latch) {
    std::string relays;
    for (int relay = 1; relay <= relayops::kRelayCount; ++relay) {
        if ((latch.pulses_ended & relayops::RelayMask(relay)) != 0) {
            relays += (relays.empty() ? "" : ", ") + std::to_string(relay);
        }
    }
    log_.Write(Priority::kInfo,
               "end of the pulse on relay " + relays + ": latched " + HexByte(latch.after));
}

}  // namespace tarnwickd
