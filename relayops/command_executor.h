#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/port_access.h"
#include "board/relay_controller.h"
#include "relayops/board_profile.h"
#include "relayops/command.h"
#include "relayops/relay_claims.h"
#include "relayops/relay_status.h"

namespace relayops {

// One latch: the loads' byte before and after it (relay n is bit n-1, on is
// on whatever the relay's polarity), and the relays whose timed work it is
// (masks).
struct Latch {
    std::uint8_t before = 0;
    std::uint8_t after = 0;
    std::uint8_t pulses_ended = 0;  // the end of their pulse
    std::uint8_t cycles_ended = 0;  // the end of their power cycle: on again
    std::uint8_t timed_out = 0;     // switched off at their maximum on-time
    std::uint8_t holds_ended = 0;   // put back as their hold's lease ran out
    std::uint8_t powered_on = 0;    // their delayed power-on state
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

// What kind of rule refused a command, for those who count refusals.
enum class Rule {
    kLock,
    kHold,
    kInterlock,
    kService,  // only tarnwickd keeps it (a hold, a lock, a maximum on-time)
};
std::string_view RuleName(Rule rule);  // "lock", "hold", "interlock", "service"

// What carrying out one command did.
struct Execution {
    std::optional<Latch> latch;    // the latch it made, if any
    bool pulse_restarted = false;  // a pulse on a relay already pulsing: its wait began anew
    std::uint8_t byte = 0;         // the loads' byte afterwards
    // The rule that refused it; nothing was latched.
    std::optional<std::string> refused;
    Rule refused_by = Rule::kLock;  // with `refused`
    // An interlock's gap runs: the relay comes on in a second latch, at
    // ContinuesAt (Strobe::kByCaller; with kWaited Execute makes both).
    bool continues = false;
};

// Carries out commands on the board at one base address, one latch at a
// time, under the profile's rules, and keeps the relay byte (in the relay
// controller, nowhere else). The first command that latches sets up the
// control register as the window's start-up does, then reads the board back
// unless ReadBoard already did, so that a switch keeps the relays it does
// not name.
//
// Bytes above the executor are the loads' (on is on); the data register
// holds them with the inverted relays' bits flipped.
//
// Timed work (a pulse's restore, a power cycle's on, a delayed power-on, a
// maximum on-time, a hold's lease) is latched by LatchDue, so commands go on
// being served meanwhile. A command that changes a relay ends the timed work
// on it, but not its maximum on-time (the newer command wins). Work that is
// due together goes in one latch.
//
// The rules: a command that would change a locked relay, or one another
// caller holds, is refused; switching on a relay of an interlock switches
// the others off first and waits the interlock's gap (since the last of
// them went off) before it switches it on; a whole byte that would have two
// of an interlock on is refused. Holds, run-time locks and maximum on-times
// need the service, which lives on to keep them: with Strobe::kWaited (a
// program that does one thing) they are refused.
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
                    Strobe strobe = Strobe::kWaited, const BoardProfile& profile = {});

    CommandExecutor(const CommandExecutor&) = delete;
    CommandExecutor& operator=(const CommandExecutor&) = delete;

    // The rules from the next command on; timed work keeps its end.
    void SetProfile(const BoardProfile& profile);

    // `listener` is told of every later latch until the executor goes; it
    // must outlive the executor.
    void AddListener(LatchListener& listener);

    // Reads the data register back (the byte the last latch on this port
    // wrote, whichever program made it) and takes it as the relay byte.
    // One read, no write. The loads' byte.
    std::uint8_t ReadBoard();

    // Carries out `command` for `caller` (who holds what); `now` is when it
    // starts. ReadStatus reads the board as ReadBoard does, except while a
    // latch is pending: then it answers with the byte being latched and makes
    // no access, so that the latch keeps its four. Any other command while a
    // latch is pending or continues is a caller's fault (std::logic_error).
    // A release ends only the caller's own holds, unless `ends_others_holds`
    // (an admin's).
    Execution Execute(const Command& command, Clock::time_point now, std::string_view caller = {},
                      bool ends_others_holds = false);

    // Strobe::kByCaller: whether a latch waits for CompleteLatch.
    bool LatchPending() const { return pending_.has_value(); }

    // Ends the pending latch's strobe (kStrobeTime after it began, at the
    // earliest) and tells the listeners; nothing when none is pending.
    std::optional<Latch> CompleteLatch();

    // Waits out what is left of the pending latch's strobe, then completes
    // it: for the start and the stop, which serve nobody meanwhile.
    std::optional<Latch> FinishLatch();

    // When the second latch of an interlocked switch is due, while one waits.
    std::optional<Clock::time_point> ContinuesAt() const;
    // Makes that second latch; nothing when none waits.
    std::optional<Latch> Continue(Clock::time_point now);

    // Whether a pulse or a power cycle runs on relay `relay` (1..8).
    bool Pulsing(int relay) const;

    // When the next timed work is due, if any waits.
    std::optional<Clock::time_point> NextDue() const;
    bool Due(Clock::time_point now) const;

    // Makes every timed work due by `now`, in one latch; nothing when none is.
    std::optional<Latch> LatchDue(Clock::time_point now);

    // Before the program ends, in one latch: restores every running pulse,
    // switches every power cycle's relay on, puts every held relay back;
    // drops the delayed power-ons and an interlock's second latch.
    std::optional<Latch> EndAll();

    // The service's start: latches `loads` for `relays` (masks) and keeps
    // the others as the board holds them, under the rules (a lock, an
    // interlock) like a whole byte. With nothing to latch, only reads the
    // board back. A relay with a maximum on-time that is on now is timed
    // from `now`.
    Execution Start(std::uint8_t relays, std::uint8_t loads, Clock::time_point now);

    // Latches relay `relay`'s power-on state `on` at `at`, unless a command
    // changes the relay first.
    void SchedulePowerOn(int relay, bool on, Clock::time_point at);

    // Each relay's time left to its maximum on-time, lock and holder.
    RelayDetails Details(Clock::time_point now) const;

    // The relays that `holder` holds.
    std::uint8_t HeldBy(std::string_view holder) const { return claims_.HeldBy(holder); }
    // The relays that someone holds.
    std::uint8_t Held() const { return claims_.Held(); }

    const RunTimeLocks& RunTimeLockReasons() const { return claims_.RunTime(); }
    void RestoreRunTimeLocks(const RunTimeLocks& locks) { claims_.SetRunTime(locks); }

    // The loads' byte, and the data register's.
    std::uint8_t RelayByte() const;
    std::uint8_t DataByte() const;
    std::int32_t PortAddress() const { return controller_.ActivePortAddress(); }

private:
    enum class TimedKind { kPulse, kCycle, kPowerOn };
    struct Timed {
        Clock::time_point ends;
        bool turns_on;  // the state the relay gets then
        TimedKind kind;
    };
    // The second latch of an interlocked switch.
    struct Continuation {
        Clock::time_point at;
        std::uint8_t relays_on;
        std::uint8_t kept_off;  // the relays of their interlocks
        std::optional<std::chrono::milliseconds> pulse;
    };
    // A change a command asks for, before the rules.
    struct Change {
        std::uint8_t named;     // the relays it names: their timed work ends
        std::uint8_t wanted;    // the loads' byte the command wants now
        std::uint8_t later_on;  // relays it switches on later (a cycle)
        bool whole;             // a whole byte: never switches others off for an interlock
        std::optional<std::chrono::milliseconds> pulse;  // a pulse's length
    };

    void PrepareToLatch();
    Latch LatchByte(Latch latch, Clock::time_point now);
    void Tell(const Latch& latch);
    Execution Refused(Rule rule, std::string why) const;
    // A lock's or another's hold's refusal of changing `relays`, or nothing.
    std::optional<Execution> ClaimRefusal(std::uint8_t relays, std::string_view caller) const;
    Execution Apply(const Change& change, Clock::time_point now, std::string_view caller);
    Execution StartPulse(const PulseRelay& pulse, Clock::time_point now, std::string_view caller);
    Execution StartCycle(const CycleRelays& cycle, Clock::time_point now, std::string_view caller);
    Execution HoldFor(const HoldRelays& hold, Clock::time_point now, std::string_view caller);
    Execution ReleaseFor(std::uint8_t relays, Clock::time_point now, std::string_view caller,
                         bool ends_others_holds);
    Execution LockOrUnlock(const Command& command);
    Execution EndPulseOf(int relay, Clock::time_point now);
    Execution Finished(Execution execution, Clock::time_point now);
    std::optional<Latch> LatchTimed(Clock::time_point until, Clock::time_point now, bool all);
    void CancelTimed(std::uint8_t relays);
    std::optional<Clock::time_point> GapEnd(const Interlock& interlock, std::uint8_t relay_on,
                                            Clock::time_point now) const;

    board::PortAccess& driver_;
    board::RelayController controller_;
    Strobe strobe_;
    BoardProfile profile_;
    std::uint8_t inverted_ = 0;
    RelayClaims claims_;
    std::optional<Latch> pending_;
    Clock::time_point pending_since_;
    bool control_ready_ = false;
    bool byte_known_ = false;
    std::array<std::optional<Timed>, kRelayCount> timed_;
    std::array<std::optional<Clock::time_point>, kRelayCount> on_ends_;
    std::array<std::optional<Clock::time_point>, kRelayCount> off_since_;
    std::optional<Continuation> continuation_;
    std::vector<LatchListener*> listeners_;
};

}  // namespace relayops
