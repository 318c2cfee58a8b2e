/*
 * Drives RelayController against a recording port and compares the exact list of register
 * accesses, in order. Toggles change the relay byte in memory, and a latch carries it to the
 * board; LatchCalls builds the accesses expected of one latch from the base address, the byte and
 * the control value the latch finds. The fixture's StartUp brings the board up and clears the
 * recorded calls, so most tests see only what they do themselves.
 */
#include "board/relay_controller.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_port.h"

namespace {

using testsupport::LatchCalls;
using testsupport::PortCall;
using testsupport::Read;
using testsupport::RecordingPort;
using testsupport::Wait;
using testsupport::Write;

// The base address is the data register and the control register lies two above it, so at base 632
// control is 634.
constexpr std::uint32_t kData = 0x378;
constexpr std::uint32_t kControl = 0x37A;

std::vector<PortCall> Concat(std::vector<PortCall> a, const std::vector<PortCall>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RelayControllerTest : public ::testing::Test {
protected:
    // Starts the board on a port whose data register holds junk from before.
    void StartUp() {
        port.SetRegister(kData, 0xA5);
        // Bit 5 is clear in 0x0B, so start-up writes 0xDF to control. That is the control value
        // the latches after a plain StartUp are expected to find.
        port.SetRegister(kControl, 0x0B);
        controller.StartUp();
        port.ClearCalls();
    }

    RecordingPort port;
    board::RelayController controller{port};
};

TEST_F(RelayControllerTest, StartUpReadsAndInitialisesControlAndNeverWritesData) {
    port.SetRegister(kData, 0xA5);
    port.SetRegister(kControl, 0x0B);
    // A different port is set first to show that StartUp goes back to 888 and works on that port's
    // registers.
    controller.SetActivePortAddress(632);

    controller.StartUp();

    // The whole list is compared, so a write to the data register would fail here as an extra
    // call.
    EXPECT_EQ(port.calls(), (std::vector<PortCall>{Read(kControl, 0x0B), Write(kControl, 0xDF)}));
    EXPECT_EQ(controller.ActivePortAddress(), 888);
    EXPECT_EQ(controller.RelayState(), 0u);
    EXPECT_EQ(controller.ControlShadow(), 0xDFu);
}

struct InitCase {
    std::uint8_t read;
    std::uint8_t written;
};

class InitControlPortTest : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitControlPortTest, SetsEveryBitButBitFiveWhichStaysAsRead) {
    RecordingPort port;
    board::RelayController controller{port};
    port.SetRegister(kControl, GetParam().read);

    controller.InitControlPort();

    EXPECT_EQ(port.calls(), (std::vector<PortCall>{Read(kControl, GetParam().read),
                                                   Write(kControl, GetParam().written)}));
}

// The value written is the one read with 0xDF set on top: 0x25 becomes 0xFF because its bit 5 is
// set, and 0x00 becomes 0xDF.
INSTANTIATE_TEST_SUITE_P(ControlValues, InitControlPortTest,
                         ::testing::Values(InitCase{0x20, 0xFF}, InitCase{0x00, 0xDF},
                                           InitCase{0xDF, 0xDF}, InitCase{0x25, 0xFF}));

TEST_F(RelayControllerTest, ToggleFlipsOnlyItsBitAndNeverTouchesThePort) {
    StartUp();
    for (int relay = 1; relay <= 8; ++relay) {
        EXPECT_TRUE(controller.ToggleRelay(relay)) << relay;
        // Relay n is bit n-1, so after relays 1 to 3 the byte is (1 << 3) - 1 = 0x07.
        EXPECT_EQ(controller.RelayState(), (1u << relay) - 1) << relay;
    }
    for (int relay = 1; relay <= 8; ++relay) {
        EXPECT_FALSE(controller.ToggleRelay(relay)) << relay;
        // Switching off goes from the low end too: after relays 1 to 3 the byte is 0xF8.
        EXPECT_EQ(controller.RelayState(), 0xFFu & ~((1u << relay) - 1)) << relay;
    }
    EXPECT_TRUE(port.calls().empty());
}

TEST_F(RelayControllerTest, FirstLatchAfterStartUpWritesTheWholeByteWhateverTheBoardHeld) {
    StartUp();
    controller.ToggleRelay(1);
    controller.LatchRelayState();
    // The data register held 0xA5, yet 0x01 is expected: the byte comes from the controller's own
    // state and is not merged with what the port held.
    EXPECT_EQ(port.calls(), LatchCalls(kData, 0x01, 0xDF));
}

TEST_F(RelayControllerTest, ToggleTwiceRunsTwoFullLatchesOfTheThenCurrentByte) {
    StartUp();
    const std::uint32_t before = controller.RelayState();
    controller.ToggleRelay(3);
    controller.LatchRelayState();
    controller.ToggleRelay(3);
    controller.LatchRelayState();

    EXPECT_EQ(controller.RelayState(), before);
    // Relay 3 is bit 2, so the first latch carries 0x04 and the second 0x00.
    EXPECT_EQ(port.calls(), Concat(LatchCalls(kData, 0x04, 0xDF), LatchCalls(kData, 0x00, 0xDF)));
}

TEST_F(RelayControllerTest, AllOnAndAllOffLatchEvenWhenNothingChanges) {
    StartUp();
    // This toggle is not latched, so it adds no access, and the first latch already carries 0xFF.
    controller.ToggleRelay(2);
    controller.SwitchAllOn();
    controller.SwitchAllOn();
    controller.SwitchAllOff();
    controller.SwitchAllOff();

    std::vector<PortCall> expected;
    for (const std::uint32_t byte : {0xFFu, 0xFFu, 0x00u, 0x00u}) {
        expected = Concat(expected, LatchCalls(kData, byte, 0xDF));
    }
    EXPECT_EQ(port.calls(), expected);
    EXPECT_EQ(controller.RelayState(), 0u);
}

TEST_F(RelayControllerTest, LatchRelayByteMakesItTheRelayByteAndRunsOneFullLatch) {
    StartUp();
    controller.LatchRelayByte(0x5A);
    EXPECT_EQ(controller.RelayState(), 0x5Au);
    // A toggle afterwards starts from the latched byte, as the window's would.
    controller.ToggleRelay(1);
    controller.LatchRelayState();
    // The same byte again still latches; only bits 0-7 reach the board.
    controller.LatchRelayByte(0x15B);

    // Toggling relay 1 turns 0x5A into 0x5B, and 0x15B loses bit 8 and becomes 0x5B as well, so
    // the last two latches are the same.
    EXPECT_EQ(port.calls(),
              Concat(Concat(LatchCalls(kData, 0x5A, 0xDF), LatchCalls(kData, 0x5B, 0xDF)),
                     LatchCalls(kData, 0x5B, 0xDF)));
    EXPECT_EQ(controller.RelayState(), 0x5Bu);
}

TEST_F(RelayControllerTest, LatchReadsControlAfreshAndKeepsBitsAnotherProgramSet) {
    StartUp();
    port.SetRegister(kControl, 0x04);
    controller.SwitchAllOn();
    // Someone else clears and sets control bits between two latches.
    port.SetRegister(kControl, 0x2A);
    controller.SwitchAllOff();

    EXPECT_EQ(port.calls(), Concat(LatchCalls(kData, 0xFF, 0x04), LatchCalls(kData, 0x00, 0x2A)));
    // The shadow follows the last value read, not the one from start-up: 0x2A was read and the
    // latch ends with bit 0 set, 0x2B.
    EXPECT_EQ(controller.ControlShadow(), 0x2Bu);
}

TEST_F(RelayControllerTest, LatchNeverTouchesTheStatusRegister) {
    StartUp();
    controller.ToggleRelay(8);
    controller.LatchRelayState();
    controller.SwitchAllOn();
    for (const PortCall& call : port.calls()) {
        // The status register is the one between data and control, 0x379.
        EXPECT_NE(call.register_address, kData + 1) << call;
    }
}

TEST_F(RelayControllerTest, SetActivePortAddressMakesNoAccessAndMovesTheNextLatch) {
    StartUp();
    controller.ToggleRelay(5);
    controller.LatchRelayState();
    port.ClearCalls();

    controller.SetActivePortAddress(632);
    EXPECT_TRUE(port.calls().empty());
    EXPECT_EQ(controller.ActivePortAddress(), 632);

    // Control of the new port, 632 + 2, gets a value of its own to show that the latch reads it
    // there.
    port.SetRegister(634, 0x0C);
    controller.ToggleRelay(1);
    controller.LatchRelayState();
    // 0x11 is relay 5 (0x10) with relay 1 (0x01): the relay byte is kept when the port changes, so
    // the next latch brings the earlier relays along.
    EXPECT_EQ(port.calls(), LatchCalls(632, 0x11, 0x0C));
}

}  // namespace
