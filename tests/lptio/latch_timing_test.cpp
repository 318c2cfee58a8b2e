#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "board/relay_controller.h"
#include "lptio/port_driver.h"
#include "lptio/posix_system_calls.h"
#include "lptio/simulated_board.h"

namespace {

using Clock = std::chrono::steady_clock;

// Passes every call on and notes when each control-register write happened.
class TimestampingPort : public board::PortAccess {
public:
    explicit TimestampingPort(board::PortAccess& inner) : inner_(inner) {}

    std::uint8_t ReadRegister(std::uint32_t port) override { return inner_.ReadRegister(port); }
    void WriteRegister(std::uint32_t port, std::uint8_t value) override {
        inner_.WriteRegister(port, value);
        if (port == 0x37A) {
            control_writes.push_back(Clock::now());
        }
    }
    void Wait(std::uint32_t milliseconds) override { inner_.Wait(milliseconds); }

    std::vector<Clock::time_point> control_writes;

private:
    board::PortAccess& inner_;
};

// The real clock and the real sleep: the board must see the strobe low for
// the full strobe time, however the wait is built.
TEST(LatchTiming, StrobeStaysLowAtLeastTheStrobeTimeOnTheSimulatedBoard) {
    auto sim = std::make_shared<lptio::SimulatedBoard>();
    lptio::PortDriver driver(sim, std::make_shared<lptio::PosixSystemCalls>());
    TimestampingPort port(driver);
    board::RelayController controller(port);
    controller.StartUp();
    controller.ToggleRelay(3);
    controller.ToggleRelay(8);
    port.control_writes.clear();

    controller.LatchRelayState();

    ASSERT_EQ(port.control_writes.size(), 2u);
    EXPECT_GE(port.control_writes[1] - port.control_writes[0], std::chrono::milliseconds(50));
    EXPECT_EQ(sim->LatchedByte(0x378), 0x84);
    EXPECT_EQ(sim->ControlRegister(0x378) & 0x01, 0x01);
}

}  // namespace
