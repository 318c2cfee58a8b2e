/*
 * Runs commands through an executor over a recorded port and checks the latches, the reported byte
 * and the pulses still pending. Before its first latch the executor reads the board's byte once,
 * then works from its own copy. A pulse latches at once and has a return state, which LatchDue,
 * EndAll or EndPulse restores unless a newer command for that relay cancels it. Times are offsets
 * from a fixed start, so no test sleeps.
 */
#include "relayops/command_executor.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_port.h"

namespace {

using relayops::Command;
using relayops::Latch;
using relayops::RelaySwitch;
using std::chrono::milliseconds;
using testsupport::LatchCalls;
using testsupport::PortCall;
using testsupport::Read;
using testsupport::RecordingPort;
using testsupport::Write;
using Clock = relayops::CommandExecutor::Clock;

constexpr std::uint32_t kBase = 0x278;
constexpr std::uint32_t kControl = kBase + 2;
const Clock::time_point kStart{};

class RecordingListener : public relayops::LatchListener {
public:
    void Latched(const Latch& latch) override { latches.push_back(latch); }
    std::vector<Latch> latches;
};

class CommandExecutorTest : public ::testing::Test {
protected:
    CommandExecutorTest() {
        // An earlier latch left 0x40, and the control register has bit 5
        // (data direction) clear.
        port.SetRegister(kBase, 0x40);
        port.SetRegister(kControl, 0x0B);
        executor.AddListener(listener);
    }

    // Runs one command and forgets the port calls it made.
    relayops::Execution Run(const Command& command, Clock::time_point now = kStart) {
        relayops::Execution execution = executor.Execute(command, now);
        // With the calls cleared, a later look at port.calls() shows just what the next step did.
        port.ClearCalls();
        return execution;
    }

    RecordingPort port;
    relayops::CommandExecutor executor{port, static_cast<std::int32_t>(kBase)};
    RecordingListener listener;
};

TEST_F(CommandExecutorTest, StatusReadsTheDataRegisterOnceAndWritesNothing) {
    EXPECT_EQ(executor.Execute(relayops::ReadStatus{}, kStart).byte, 0x40);
    EXPECT_EQ(port.calls(), std::vector<PortCall>{Read(kBase, 0x40)});
    EXPECT_TRUE(listener.latches.empty());
}

TEST_F(CommandExecutorTest, TheFirstLatchSetsUpTheControlRegisterAndReadsTheBoardOnce) {
    executor.Execute(relayops::SwitchRelays{RelaySwitch::kOn, 0x01}, kStart);
    // The control register goes from 0x0B to 0xDF, and the data register is read so that relay 1
    // is added to what it holds: 0x40 | 0x01 = 0x41.
    std::vector<PortCall> expected = {Read(kControl, 0x0B), Write(kControl, 0xDF),
                                      Read(kBase, 0x40)};
    for (const PortCall& call : LatchCalls(kBase, 0x41, 0xDF)) {
        expected.push_back(call);
    }
    EXPECT_EQ(port.calls(), expected);

    port.ClearCalls();
    executor.Execute(relayops::SwitchRelays{RelaySwitch::kOn, 0x02}, kStart);
    // No set-up and no read this time: the executor remembers its byte, and 0x41 | 0x02 = 0x43.
    EXPECT_EQ(port.calls(), LatchCalls(kBase, 0x43, 0xDF));
    // A Latch holds the byte before, the byte after and the relays whose pulse ended, which is 0
    // for plain switches.
    EXPECT_EQ(listener.latches, (std::vector<Latch>{{0x40, 0x41, 0}, {0x41, 0x43, 0}}));
}

struct ByteCase {
    Command command;
    std::uint8_t after;
};

TEST_F(CommandExecutorTest, EachCommandLatchesItsByteOverWhatTheBoardHeld) {
    const ByteCase cases[] = {
        {relayops::SwitchRelays{RelaySwitch::kOn, 0x05}, 0x45},
        {relayops::SwitchRelays{RelaySwitch::kOff, 0x41}, 0x00},
        {relayops::SwitchRelays{RelaySwitch::kToggle, 0x81}, 0xC1},
        {relayops::SwitchRelays{RelaySwitch::kOff, 0x00}, 0x40},
        {relayops::SetByte{0xA5}, 0xA5},
        {relayops::SwitchAll{true}, 0xFF},
        {relayops::SwitchAll{false}, 0x00},
    };
    // From 0x40, on with 0x05 gives 0x45, off with 0x41 gives 0x00 and toggle with 0x81 gives
    // 0xC1. Off with an empty mask still latches, with 0x40 again.
    for (const ByteCase& c : cases) {
        port.SetRegister(kBase, 0x40);
        // An executor that has latched no longer reads the board, so each case needs a new one,
        // and the register is put back because the case before left its own byte there.
        relayops::CommandExecutor fresh(port, static_cast<std::int32_t>(kBase));
        const relayops::Execution execution = fresh.Execute(c.command, kStart);
        ASSERT_TRUE(execution.latch);
        EXPECT_EQ(execution.latch->after, c.after) << c.command.index();
        EXPECT_EQ(execution.byte, c.after);
        EXPECT_EQ(fresh.RelayByte(), c.after);
    }
}

TEST_F(CommandExecutorTest, APulseLatchesAtOnceAndIsRestoredWhenDue) {
    const relayops::Execution started = Run(relayops::PulseRelay{7, milliseconds(500)});
    // Relay 7 is bit 6, which is already on in 0x40, so its pulse switches it off until 500 ms.
    EXPECT_EQ(started.byte, 0x00);
    EXPECT_EQ(executor.NextDue(), kStart + milliseconds(500));

    EXPECT_FALSE(executor.LatchDue(kStart + milliseconds(499)));
    EXPECT_TRUE(port.calls().empty());

    EXPECT_EQ(executor.LatchDue(kStart + milliseconds(500)), (Latch{0x00, 0x40, 0x40}));
    EXPECT_EQ(port.calls(), LatchCalls(kBase, 0x40, 0xDF));
    EXPECT_FALSE(executor.NextDue());
}

TEST_F(CommandExecutorTest, PulsesThatEndTogetherAreRestoredInOneLatch) {
    Run(relayops::PulseRelay{1, milliseconds(100)});
    Run(relayops::PulseRelay{2, milliseconds(50)}, kStart + milliseconds(50));
    EXPECT_EQ(executor.RelayByte(), 0x43);
    // Relay 2 starts 50 ms later and lasts 50 ms, so both end at 100 ms. One latch clears bits 0
    // and 1, and 0x03 names both relays.
    EXPECT_EQ(executor.EndAll(), (Latch{0x43, 0x40, 0x03}));
    EXPECT_EQ(port.calls(), LatchCalls(kBase, 0x40, 0xDF));
}

TEST_F(CommandExecutorTest, ANewerCommandOnThePulsedRelayWins) {
    Run(relayops::PulseRelay{1, milliseconds(100)});
    // The pulse already has relay 1 on, yet switching it on still cancels the return, so the relay
    // stays on.
    Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x01});
    EXPECT_FALSE(executor.NextDue());

    Run(relayops::PulseRelay{2, milliseconds(100)});
    Run(relayops::SwitchRelays{RelaySwitch::kOn, 0x10});
    EXPECT_TRUE(executor.NextDue()) << "a switch of another relay keeps the pulse";

    Run(relayops::SetByte{0x0F});
    EXPECT_FALSE(executor.NextDue()) << "a whole byte ends every pulse";
    EXPECT_FALSE(executor.EndAll());
}

TEST_F(CommandExecutorTest, APulseOnARelayAlreadyPulsingRestartsTheWaitAndKeepsItsReturn) {
    Run(relayops::PulseRelay{3, milliseconds(100)});
    const relayops::Execution again =
        Run(relayops::PulseRelay{3, milliseconds(100)}, kStart + milliseconds(80));
    EXPECT_TRUE(again.pulse_restarted);
    EXPECT_FALSE(again.latch);
    // The wait counts from the second pulse, 80 + 100 = 180 ms, and there is no new latch since
    // relay 3 already holds its pulsed state.
    EXPECT_EQ(executor.NextDue(), kStart + milliseconds(180));
    EXPECT_EQ(executor.EndAll(), (Latch{0x44, 0x40, 0x04}));
}

TEST_F(CommandExecutorTest, EndPulseRestoresThatRelayAloneAndIsNothingWithoutAPulse) {
    Run(relayops::PulseRelay{1, milliseconds(100)});
    Run(relayops::PulseRelay{2, milliseconds(100)});
    EXPECT_TRUE(executor.Pulsing(1));
    const relayops::Execution ended = Run(relayops::EndPulse{1}, kStart + milliseconds(10));
    // Relay 1 alone returns, 0x43 to 0x42, ahead of its time.
    EXPECT_EQ(ended.latch, (Latch{0x43, 0x42, 0x01}));
    EXPECT_FALSE(executor.Pulsing(1));
    EXPECT_TRUE(executor.Pulsing(2)) << "the other pulse runs on";
    EXPECT_EQ(executor.NextDue(), kStart + milliseconds(100));

    const relayops::Execution nothing = Run(relayops::EndPulse{1});
    EXPECT_FALSE(nothing.latch);
    // Without a pulse to end there is no latch, but the current byte is still reported.
    EXPECT_EQ(nothing.byte, 0x42);
}

}  // namespace
