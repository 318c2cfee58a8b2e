/*
 * Checks that a pulse flips one relay, waits, and then writes the original byte back, even if a
 * signal cuts the wait short. The port is a recorder, and the wait is a function passed in by the
 * test, so no time passes and the order of accesses can be compared call by call. A last test
 * covers the plain read of the data register.
 */
#include "relayops/relay_pulse.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "recording_port.h"
#include "relayops/read_back.h"

namespace {

using std::chrono::milliseconds;
using testsupport::PortCall;
using testsupport::Read;
using testsupport::RecordingPort;
using testsupport::Wait;
using testsupport::Write;

constexpr std::uint32_t kBase = 0x278;
constexpr std::uint32_t kControl = kBase + 2;

// The calls expected for one complete latch of `byte` at this file's base address.
std::vector<PortCall> Latch(std::uint32_t byte, std::uint32_t control) {
    return testsupport::LatchCalls(kBase, byte, control);
}

class RelayPulseTest : public ::testing::Test {
protected:
    RelayPulseTest() {
        controller.SetActivePortAddress(static_cast<std::int32_t>(kBase));
        port.SetRegister(kControl, 0xDF);
    }

    // A wait that records what it was asked for and, when `interrupt` is
    // set, ends as a termination signal would end it.
    relayops::InterruptibleWait RecordingWait(std::optional<int> interrupt) {
        // Captures the fixture, so the returned function must not outlive the test. The snapshot
        // of the calls shows what had reached the port when the wait began.
        return [this, interrupt](milliseconds duration) {
            waits.push_back(duration);
            calls_before_wait = port.calls();
            return interrupt;
        };
    }

    RecordingPort port;
    board::RelayController controller{port};
    std::vector<milliseconds> waits;
    std::vector<PortCall> calls_before_wait;
};

// Relay 3 is bit 0x04: it is on in 0x05, so the pulse writes 0x01 and then 0x05 again.
TEST_F(RelayPulseTest, SwitchesTheRelayOverWaitsAndRestoresTheByte) {
    const relayops::PulseOutcome outcome =
        relayops::Pulse(controller, 0x05, 3, milliseconds(1500), RecordingWait(std::nullopt));

    EXPECT_EQ(waits, std::vector<milliseconds>{milliseconds(1500)});
    EXPECT_EQ(calls_before_wait, Latch(0x01, 0xDF));
    std::vector<PortCall> expected = Latch(0x01, 0xDF);
    const std::vector<PortCall> restore = Latch(0x05, 0xDF);
    expected.insert(expected.end(), restore.begin(), restore.end());
    EXPECT_EQ(port.calls(), expected);
    EXPECT_FALSE(outcome.interrupted_by);
}

TEST_F(RelayPulseTest, AnOffRelayIsPulsedOn) {
    relayops::Pulse(controller, 0x00, 8, milliseconds(1), RecordingWait(std::nullopt));
    EXPECT_EQ(calls_before_wait, Latch(0x80, 0xDF));
    EXPECT_EQ(controller.RelayState(), 0x00u);
}

TEST_F(RelayPulseTest, AnInterruptedWaitStillRestoresAndReportsTheSignal) {
    const relayops::PulseOutcome outcome =
        relayops::Pulse(controller, 0xFF, 1, milliseconds(3'600'000), RecordingWait(SIGTERM));

    EXPECT_EQ(outcome.interrupted_by, SIGTERM);
    EXPECT_EQ(relayops::ReadBack(port, static_cast<std::int32_t>(kBase)), 0xFF);
    EXPECT_EQ(controller.RelayState(), 0xFFu);
    // Five calls for the pulse, five for the restore and one for ReadBack above; index 5 is
    // therefore the restore's data write.
    ASSERT_EQ(port.calls().size(), 11u);
    EXPECT_EQ(port.calls()[5], Write(kBase, 0xFF));
}

TEST(ReadBackTest, ReadsOnlyTheDataRegisterOfTheGivenBase) {
    RecordingPort port;
    // The two bases hold different values, so reading the wrong one would show. 956 is 0x3BC in
    // decimal.
    port.SetRegister(0x3BC, 0x5A);
    port.SetRegister(0x378, 0x11);

    EXPECT_EQ(relayops::ReadBack(port, 956), 0x5A);
    EXPECT_EQ(port.calls(), std::vector<PortCall>{Read(0x3BC, 0x5A)});
}

}  // namespace
