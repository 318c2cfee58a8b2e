/*
 * Checks what ctl::Execute does to a port, access by access, with a recording port in place of
 * hardware. The fixture presets the data and control registers at $278 (632), a test hands Execute
 * a command and a wait callback, and the recorded calls are compared with a full expected list. An
 * access added, dropped or moved therefore fails a test even where the final byte is right. The
 * returned Execution is checked beside the calls.
 */
#include "ctl/command_execution.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "recording_port.h"

namespace {

using std::chrono::milliseconds;
using testsupport::LatchCalls;
using testsupport::PortCall;
using testsupport::Read;
using testsupport::RecordingPort;
using testsupport::Wait;
using testsupport::Write;

std::vector<PortCall> Concat(std::vector<std::vector<PortCall>> parts) {
    std::vector<PortCall> all;
    for (const std::vector<PortCall>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Being called is recorded as a failure, yet the test runs on: nullopt stands for a wait that
// nothing interrupted.
ctl::InterruptibleWait NoWait() {
    return [](milliseconds) -> std::optional<int> {
        ADD_FAILURE() << "only a pulse waits";
        return std::nullopt;
    };
}

class CommandExecutionTest : public ::testing::Test {
protected:
    CommandExecutionTest() {
        // $278 holds a byte an earlier latch left, and a control register
        // with bit 5 (data direction) clear.
        port.SetRegister(0x278, 0x40);
        port.SetRegister(0x27A, 0x0B);
    }

    RecordingPort port;
};

TEST_F(CommandExecutionTest, StatusReadsTheDataRegisterOnceAndWritesNothing) {
    const ctl::Execution execution =
        ctl::Execute(port, 632, relayops::BoardProfile{}, relayops::ReadStatus{}, NoWait());
    EXPECT_EQ(port.calls(), std::vector<PortCall>{Read(0x278, 0x40)});
    EXPECT_EQ(execution.byte, 0x40);
}

TEST_F(CommandExecutionTest, OnInitialisesTheChosenPortThenLatchesOnceOverTheReadBackByte) {
    const ctl::Execution execution =
        ctl::Execute(port, 632, relayops::BoardProfile{},
                     relayops::SwitchRelays{relayops::RelaySwitch::kOn, 0x05}, NoWait());

    // The byte read back, 0x40, with relays 1 and 3 added (0x05) gives the latched 0x45, so relay
    // 7 stays on.
    EXPECT_EQ(port.calls(), Concat({{Read(0x27A, 0x0B), Write(0x27A, 0xDF), Read(0x278, 0x40)},
                                    LatchCalls(0x278, 0x45, 0xDF),
                                    {Read(0x278, 0x45)}}));
    EXPECT_EQ(execution.byte, 0x45);
    EXPECT_FALSE(execution.pulse_interrupted_by);
}

TEST_F(CommandExecutionTest, AnInterruptedPulseRestoresTheRelayAndSaysBy) {
    const relayops::PulseRelay pulse{7, milliseconds(3'600'000)};
    std::vector<milliseconds> waits;

    const ctl::Execution execution =
        ctl::Execute(port, 632, relayops::BoardProfile{}, pulse,
                     [&waits](milliseconds duration) -> std::optional<int> {
                         waits.push_back(duration);
                         return SIGINT;
                     });

    EXPECT_EQ(waits, std::vector<milliseconds>{milliseconds(3'600'000)});
    // Relay 7 is bit 6, the 0x40 already set, so the pulse latches 0x00 and then 0x40 again. The
    // callback returns at once, so the hour is asked for but not spent.
    EXPECT_EQ(port.calls(), Concat({{Read(0x27A, 0x0B), Write(0x27A, 0xDF), Read(0x278, 0x40)},
                                    LatchCalls(0x278, 0x00, 0xDF),
                                    LatchCalls(0x278, 0x40, 0xDF),
                                    {Read(0x278, 0x40)}}));
    EXPECT_EQ(execution.byte, 0x40);
    EXPECT_EQ(execution.pulse_interrupted_by, SIGINT);
}

}  // namespace
