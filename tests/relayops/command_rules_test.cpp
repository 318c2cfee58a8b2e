// The profile's rules as the executor applies them, judged by what reaches
// the port: a refused command makes no access at all.
#include <gtest/gtest.h>

#include <vector>

#include "recording_port.h"
#include "relayops/command_executor.h"

namespace {

using relayops::Command;
using relayops::Latch;
using relayops::RelaySwitch;
using std::chrono::milliseconds;
using testsupport::PortCall;
using testsupport::RecordingPort;
using Clock = relayops::CommandExecutor::Clock;
using Strobe = relayops::CommandExecutor::Strobe;

constexpr std::uint32_t kBase = 0x378;
// The clock's epoch. The tests pass times as offsets from it, so timed rules are exercised without
// sleeping.
const Clock::time_point kStart{};

// A motor's two directions (3 and 4) with a gap, a heater (2) with a
// maximum on-time, a pump (5) locked for its repair, a supply wired through
// a normally closed contact (1).
relayops::BoardProfile BenchProfile() {
    // Rules are indexed by relay number minus one, so rules[1] belongs to relay 2. Masks use bit
    // N-1 for relay N: 0x0C is relays 3 and 4.
    relayops::BoardProfile profile;
    profile.interlocks.push_back({"motor", 0x0C, milliseconds(500)});
    profile.rules[1].max_on = milliseconds(60'000);
    profile.rules[4].lock = "pump out for repair";
    // The data bit of this relay is the opposite of its load. A relay byte of 0x00 is therefore
    // written to the port as 0x01, and 0x04 as 0x05.
    profile.rules[0].inverted = true;
    // The length for a cycle command that names none; the cycle test relies on it for relay 6.
    profile.rules[5].cycle = milliseconds(2000);
    profile.groups.push_back({"dut", 0xC0});
    return profile;
}

// Keeps the announced latches in order, so a test can check a command that takes more than one
// step.
class RecordingListener : public relayops::LatchListener {
public:
    void Latched(const Latch& latch) override { latches.push_back(latch); }
    std::vector<Latch> latches;
};

// The service's executor: every latch is completed by the test, at the
// times it names.
class CommandRulesTest : public ::testing::Test {
protected:
    // The default data byte 0x01 means that every load is off, because relay 1 is inverted. The
    // board is read before the calls are cleared, so that a test sees only the accesses its own
    // commands cause.
    explicit CommandRulesTest(std::uint8_t data = 0x01) {
        port.SetRegister(kBase, data);
        port.SetRegister(kBase + 2, 0x0B);
        executor.AddListener(listener);
        executor.ReadBoard();
        port.ClearCalls();
    }

    // Runs `command` for `caller` at `now` and completes its latch.
    relayops::Execution Run(const Command& command, Clock::time_point now = kStart,
                            std::string_view caller = "socket pid 1") {
        relayops::Execution execution = executor.Execute(command, now, caller);
        executor.CompleteLatch();
        return execution;
    }

    // The bytes written to the data register, in order.
    std::vector<std::uint32_t> DataWrites() const {
        // Control register writes and reads are skipped; what remains is the port's view, with
        // relay 1's bit inverted.
        std::vector<std::uint32_t> bytes;
        for (const PortCall& call : port.calls()) {
            if (call.kind == PortCall::Kind::Write && call.register_address == kBase) {
                bytes.push_back(call.value);
            }
        }
        return bytes;
    }

    RecordingPort port;
    // Declared after `port`, which it is constructed with, so the port exists first and is
    // destroyed later.
    relayops::CommandExecutor executor{port, static_cast<std::int32_t>(kBase), Strobe::kByCaller,
                                       BenchProfile()};
    RecordingListener listener;
};

// Relay 4 is on when relay 3 is asked for. The first latch takes the byte from 0x08 to 0x00, and
// the second, 500 ms later, from 0x00 to 0x04, so the two are not on together at any step.
TEST_F(CommandRulesTest, AnInterlockSwitchesThePartnerOffWaitsTheGapThenSwitchesOn) {
    Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x08});
    port.ClearCalls();
    listener.latches.clear();

    const relayops::Execution first = Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x04});
    EXPECT_TRUE(first.continues);
    EXPECT_EQ(first.latch->after, 0x00) << "relay 4 off, relay 3 not yet on";
    EXPECT_EQ(executor.ContinuesAt(), kStart + milliseconds(500));

    // Execute made only the first step. The rest of the command happens here, once the time
    // reported by ContinuesAt has come.
    executor.Continue(kStart + milliseconds(500));
    executor.CompleteLatch();
    EXPECT_EQ(listener.latches, (std::vector<Latch>{{0x08, 0x00}, {0x00, 0x04}}));
    // Relay 1 is inverted: its load is off, its data bit 1.
    EXPECT_EQ(DataWrites(), (std::vector<std::uint32_t>{0x01, 0x05}));
}

// Relay 4 goes off at 1000 ms, so relay 3 may go on from 1500 ms. Asked for at 1200 ms, it waits
// only the remaining 300 ms, not a fresh 500.
TEST_F(CommandRulesTest, TheGapCountsFromThePartnersLastOffEvenInAnEarlierCommand) {
    Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x08});
    Run(relayops::SwitchRelays{RelaySwitch::kOff, 0x08}, kStart + milliseconds(1000));
    listener.latches.clear();

    const relayops::Execution on =
        Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x04}, kStart + milliseconds(1200));
    EXPECT_FALSE(on.latch) << "nothing to switch off: the one latch waits for the gap";
    EXPECT_EQ(executor.ContinuesAt(), kStart + milliseconds(1500));
    executor.Continue(kStart + milliseconds(1500));
    executor.CompleteLatch();

    // The gap holds in the other direction too: relay 3 goes off at 2000 ms, so relay 4 is free
    // from 2500 ms and needs no wait at 9000 ms.
    Run(relayops::SwitchRelays{RelaySwitch::kOff, 0x04}, kStart + milliseconds(2000));
    const relayops::Execution later =
        Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x08}, kStart + milliseconds(9000));
    EXPECT_FALSE(later.continues) << "long past the gap: one latch at once";
    EXPECT_EQ(later.byte, 0x08);
}

TEST_F(CommandRulesTest, RefusedCommandsNameTheRuleAndTouchNoRegister) {
    // Holds relay 2 off for another caller than Run's default, so that the commands below meet a
    // foreign hold.
    Run(relayops::HoldRelays{0x02, false, std::nullopt}, kStart, "socket pid 9");
    port.ClearCalls();
    // Where several rules are broken, lock reasons come before hold reasons, joined by a
    // semicolon; 0x12 is relays 5 and 2. The last byte, 0xFF & ~0x08 = 0xF7, leaves relay 4 off so
    // that the interlock is satisfied and the lock and the hold are what refuses it.
    const struct {
        Command command;
        std::string reason;
    } cases[] = {
        {relayops::SetByte{0x0C},
         "relays 3, 4 are interlocked ('motor') and are never on together"},
        {relayops::SwitchRelays{RelaySwitch::kOn, 0x0C},
         "relays 3, 4 are interlocked ('motor') and are never on together"},
        {relayops::SwitchRelays{RelaySwitch::kOn, 0x10}, "relay 5 is locked: pump out for repair"},
        {relayops::PulseRelay{5, milliseconds(100)}, "relay 5 is locked: pump out for repair"},
        {relayops::SwitchRelays{RelaySwitch::kToggle, 0x02}, "relay 2 is held by socket pid 9"},
        {relayops::CycleRelays{0x12, std::nullopt},
         "relay 5 is locked: pump out for repair; relay 2 is held by socket pid 9"},
        // Refused whole: an all on would break the interlock too.
        {relayops::SwitchAll{true},
         "relays 3, 4 are interlocked ('motor') and are never on together"},
        {relayops::SetByte{0xFF & ~0x08},
         "relay 5 is locked: pump out for repair; relay 2 is held by socket pid 9"},
    };
    for (const auto& c : cases) {
        const relayops::Execution refused = Run(c.command);
        // On failure the output shows the index of the command's alternative in the variant.
        EXPECT_EQ(refused.refused, c.reason) << c.command.index();
        EXPECT_FALSE(refused.latch);
    }
    EXPECT_TRUE(port.calls().empty());
    // A relay it leaves as it is goes unchecked: all off keeps the pump off.
    EXPECT_FALSE(Run(relayops::SetByte{0x00}).refused);
}

TEST_F(CommandRulesTest, AMaximumOnTimeSwitchesOffWhoeverSwitchedItAndShowsTheTimeLeft) {
    // A hold without a lease, so the maximum on-time is the only thing due: 60 s after switching
    // on.
    Run(relayops::HoldRelays{0x02, true, std::nullopt}, kStart, "socket pid 9");
    EXPECT_EQ(executor.NextDue(), kStart + milliseconds(60'000));
    // 45 s are left of the 60 after 15 have passed. Index 1 is relay 2.
    EXPECT_EQ(executor.Details(kStart + milliseconds(15'000))[1].on_left, milliseconds(45'000));
    EXPECT_EQ(executor.Details(kStart)[1].held_by, "socket pid 9");

    const std::optional<Latch> cut = executor.LatchDue(kStart + milliseconds(60'000));
    executor.CompleteLatch();
    ASSERT_TRUE(cut);
    // timed_out is a mask that tells a cut by the maximum on-time from other latches; here it
    // names relay 2.
    EXPECT_EQ(cut->timed_out, 0x02);
    EXPECT_EQ(cut->after, 0x00);
    EXPECT_FALSE(executor.Details(kStart)[1].held_by) << "the hold cannot keep it on";
}

// Follows relay 6 (0x20) through the ways a hold can end. It is on before the holds, so on is what
// must come back each time.
TEST_F(CommandRulesTest,
       AHoldIsPutBackAsItWasWhenItsHolderReleasesItsLeaseLapsesOrTheServiceStops) {
    Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x20});
    Run(relayops::HoldRelays{0x20, false, std::nullopt}, kStart, "a");
    EXPECT_EQ(Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x20}, kStart, "a").byte, 0x20)
        << "the holder may switch what it holds";
    // The mask names all eight relays although this caller holds only relay 6.
    Run(relayops::ReleaseRelays{0xFF}, kStart, "a");
    EXPECT_EQ(executor.RelayByte(), 0x20);

    Run(relayops::HoldRelays{0x20, false, milliseconds(30'000)}, kStart, "b");
    // Holding again with the same caller renews the lease from the new time: 20 s + 30 s = 50 s.
    // Nothing is due at the first end, 30 s.
    Run(relayops::HoldRelays{0x20, false, milliseconds(30'000)}, kStart + milliseconds(20'000),
        "b");
    EXPECT_FALSE(executor.LatchDue(kStart + milliseconds(30'000))) << "renewed";
    const std::optional<Latch> lapsed = executor.LatchDue(kStart + milliseconds(50'000));
    executor.CompleteLatch();
    ASSERT_TRUE(lapsed);
    // holds_ended names the relays whose hold lapsed in this latch, and the byte returns to 0x20.
    EXPECT_EQ(lapsed->holds_ended, 0x20);
    EXPECT_EQ(executor.RelayByte(), 0x20);

    Run(relayops::HoldRelays{0x20, false, std::nullopt}, kStart, "c");
    EXPECT_EQ(Run(relayops::HoldRelays{0x20, false, std::nullopt}, kStart, "d").refused,
              "relay 6 is held by c")
        << "already off: still not another's to take";
    EXPECT_EQ(executor.Details(kStart)[5].held_by, "c");
    // The latch that ends the remaining hold, c's, puts relay 6 back on.
    EXPECT_EQ(executor.EndAll()->after, 0x20);
}

// The first half of a cycle is latched even when it changes nothing, from 0x00 to 0x00, and the
// second half switches on regardless of the state before.
TEST_F(CommandRulesTest, ACycleSwitchesOffAndOnWhateverTheStateBefore) {
    const relayops::Execution off = Run(relayops::CycleRelays{0x20, std::nullopt});
    EXPECT_EQ(off.latch, (Latch{0x00, 0x00})) << "off although it was off";
    EXPECT_EQ(executor.NextDue(), kStart + milliseconds(2000)) << "the profile's length";
    const std::optional<Latch> on = executor.LatchDue(kStart + milliseconds(2000));
    executor.CompleteLatch();
    EXPECT_EQ(on, (Latch{0x00, 0x20, 0, 0x20}));

    // Relays 7 and 8 are cycled while relay 6 stays on from before. Ending relay 7 early gives
    // 0x20 | 0x40 = 0x60; relay 8 is still in its off time.
    Run(relayops::CycleRelays{0xC0, milliseconds(100)});
    EXPECT_EQ(Run(relayops::EndPulse{7}).latch->after, 0x60) << "ended early, it is switched on";
}

// A lock set by a command can be lifted by one, but relay 5's comes from the profile and an unlock
// for it is refused, naming the setting to change.
TEST_F(CommandRulesTest, RunTimeLocksRefuseUntilUnlockedButTheProfilesStay) {
    Run(relayops::LockRelays{0x40, "DUT under test"});
    EXPECT_EQ(Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x40}).refused,
              "relay 7 is locked: DUT under test");
    // Index 6 is relay 7.
    EXPECT_EQ(executor.RunTimeLockReasons()[6], "DUT under test");
    EXPECT_FALSE(Run(relayops::UnlockRelays{0x40}).refused);
    EXPECT_FALSE(Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x40}).refused);
    EXPECT_EQ(Run(relayops::UnlockRelays{0x10}).refused,
              "relay 5 stay locked: the board profile locks them (lock.5)");
}

// With kWaited no one is left to switch the relay off later, so switching on relay 2, with its
// maximum on-time, is refused, and so is a hold. Switching relay 2 off starts no time limit and is
// allowed.
TEST(CommandRulesAlone, RulesThatNeedTheServiceAreRefusedByAProgramThatEndsAtOnce) {
    RecordingPort port;
    port.SetRegister(kBase, 0x01);
    relayops::CommandExecutor executor{port, static_cast<std::int32_t>(kBase), Strobe::kWaited,
                                       BenchProfile()};
    EXPECT_EQ(executor.Execute(relayops::SwitchRelays{RelaySwitch::kOn, 0x02}, kStart).refused,
              "relay 2 has a maximum on-time, which only tarnwickd keeps: start it (systemctl "
              "start tarnwickd) and switch through it");
    EXPECT_TRUE(executor.Execute(relayops::HoldRelays{0x01, true, std::nullopt}, kStart).refused);
    EXPECT_FALSE(executor.Execute(relayops::SwitchRelays{RelaySwitch::kOff, 0x02}, kStart).refused);
}

TEST(CommandRulesAlone, AProgramThatEndsAtOnceWaitsTheGapItself) {
    RecordingPort port;
    // 0x09 is relay 4 on (0x08) plus the set bit of the inverted relay 1, whose load is off.
    port.SetRegister(kBase, 0x09);
    relayops::CommandExecutor executor{port, static_cast<std::int32_t>(kBase), Strobe::kWaited,
                                       BenchProfile()};
    const relayops::Execution on =
        executor.Execute(relayops::SwitchRelays{RelaySwitch::kOn, 0x04}, Clock::now());
    // One latch is reported for the whole change, 0x08 to 0x04, although the port gets two data
    // writes, and nothing is left to continue.
    EXPECT_EQ(on.latch, (Latch{0x08, 0x04}));
    EXPECT_FALSE(on.continues);
    std::vector<std::uint32_t> data;
    bool waited = false;
    for (const PortCall& call : port.calls()) {
        if (call.kind == PortCall::Kind::Write && call.register_address == kBase) {
            data.push_back(call.value);
        }
        // Counts a wait only while exactly one data byte has been written, that is, between
        // switching relay 4 off and relay 3 on. Shorter waits, below 400, do not count as the gap.
        waited = waited || (call.kind == PortCall::Kind::Wait && call.value >= 400 &&
                            !data.empty() && data.size() == 1);
    }
    EXPECT_EQ(data, (std::vector<std::uint32_t>{0x01, 0x05}));
    EXPECT_TRUE(waited) << "the gap between the two latches";
}

}  // namespace
