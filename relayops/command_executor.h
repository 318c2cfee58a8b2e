#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "board/port_access.h"
#include "board/relay_controller.h"
#include "relayops/command.h"

namespace relayops {

// One latch: the relay byte before and after it, and the relays whose pulse
// it ended (a mask, relay n is bit n-1).
struct Latch {
    std::uint8_t before = 0;
    std::uint8_t after = 0;
    std::uint8_t pulses_ended = 0;
    friend bool operator==(const Latch&, const Latch&) = default;
};

// Told of every latch the executor makes, whatever caused it.
class LatchListener {
public:
    virtual ~LatchListener() = default;

    // Called once the latch is on the board; must not call back into the
    // executor.
    virtual void Latched(const Latch& latch) = 0;
};

// What carrying out one command did.
struct Execution {
    std::optional<Latch> latch;    // the latch it made, if any
    bool pulse_restarted = false;  // a pulse on a relay already pulsing: its wait began anew
    std::uint8_t byte = 0;         // the relay byte afterwards
};

// Carries out commands on the board at one base address, one latch at a
// time, and keeps the relay byte (in the relay controller, nowhere else).
// The first command that latches sets up the control register as the
// window's start-up does, then reads the board back unless ReadBoard
// already did, so that a switch keeps the relays it does not name. A pulse latches at once and is
// restored by EndPulsesDue (or EndAllPulses), so commands go on being served meanwhile: a switch of
// the pulsed relay, a whole byte or all on/off cancels the restore (the newer command wins); a new
// pulse on it restarts the wait and keeps the state it returns to. Pulses that end together are
// restored in one latch.
//
// How a latch spends its strobe time is the caller's choice: the executor
// waits it out (a program that does one thing), or it leaves the strobe low
// and the caller ends it with CompleteLatch once the time has passed, having
// served others meanwhile (the service). Latches stay one at a time either way.
class CommandExecutor {
public:
    using Clock = std::chrono::steady_clock;

    enum class Strobe {
        kWaited,    // each latch returns complete
        kByCaller,  // each latch returns with its strobe low; see CompleteLatch
    };
    static constexpr std::chrono::milliseconds kStrobeTime{board::RelayController::kStrobeTimeMs};

    // `driver` must outlive the executor. Makes no port access.
    CommandExecutor(board::PortAccess& driver, std::int32_t port_address,
                    Strobe strobe = Strobe::kWaited);

    CommandExecutor(const CommandExecutor&) = delete;
    CommandExecutor& operator=(const CommandExecutor&) = delete;

    // `listener` is told of every later latch until the executor goes; it
    // must outlive the executor.
    void AddListener(LatchListener& listener);

    // Reads the data register back (the byte the last latch on this port
    // wrote, whichever program made it) and takes it as the relay byte.
    // One read, no write.
    std::uint8_t ReadBoard();

    // Carries out `command`; `now` is when a pulse starts. ReadStatus reads
    // the board as ReadBoard does, except while a latch is pending: then it
    // answers with the byte being latched and makes no access, so that the
    // latch keeps its four. Any other command while a latch is pending is a
    // caller's fault (std::logic_error).
    Execution Execute(const Command& command, Clock::time_point now);

    // Strobe::kByCaller: whether a latch waits for CompleteLatch.
    bool LatchPending() const { return pending_.has_value(); }

    // Ends the pending latch's strobe (kStrobeTime after it began, at the
    // earliest) and tells the listeners; nothing when none is pending.
    std::optional<Latch> CompleteLatch();

    // Waits out what is left of the pending latch's strobe, then completes
    // it: for the start and the stop, which serve nobody meanwhile.
    std::optional<Latch> FinishLatch();

    // Whether a pulse runs on relay `relay` (1..8): started and neither
    // restored nor cancelled by a newer command yet.
    bool Pulsing(int relay) const;

    // When the next running pulse is due to be restored, if any runs.
    std::optional<Clock::time_point> NextPulseEnd() const;

    // Restores every pulse due by `now`, in one latch; nothing when none is.
    std::optional<Latch> EndPulsesDue(Clock::time_point now);

    // Restores every running pulse now, in one latch: before the program ends.
    std::optional<Latch> EndAllPulses();

    // Whether a pulse is due by `now`.
    bool PulseDue(Clock::time_point now) const;

    std::uint8_t RelayByte() const;
    std::int32_t PortAddress() const { return controller_.ActivePortAddress(); }

private:
    struct RunningPulse {
        Clock::time_point ends;
        bool back_on;  // the state the relay returns to
    };

    void PrepareToLatch();
    Latch LatchByte(std::uint8_t byte, std::uint8_t pulses_ended);
    void Tell(const Latch& latch);
    Execution StartPulse(const PulseRelay& pulse, Clock::time_point now);
    Execution EndPulseOf(int relay);
    std::optional<Latch> EndPulses(Clock::time_point until);
    void CancelPulses(std::uint8_t relays);

    board::PortAccess& driver_;
    board::RelayController controller_;
    Strobe strobe_;
    std::optional<Latch> pending_;
    Clock::time_point pending_since_;
    bool control_ready_ = false;
    bool byte_known_ = false;
    std::array<std::optional<RunningPulse>, board::RelayController::kRelayCount> pulses_;
    std::vector<LatchListener*> listeners_;
};

}  // namespace relayops
