/*
 * Checks the backend that drives the ports with ioperm, inb and outb, using fake system calls in
 * place of the processor's port instructions. Bind first asks for access to the three standard
 * ranges, and only if that succeeds does the driver turn register accesses into port I/O. The
 * tests follow that path through a relay latch and a read-back, then cover refused access and
 * machines without port instructions.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "board/relay_controller.h"
#include "fake_system_calls.h"
#include "lptio/driver_binding.h"
#include "temp_root.h"

namespace {

using lptiotest::IopermCall;

class RawIoTest : public ::testing::Test {
protected:
    lptio::Binding Bind() {
        lptio::DriverSettings settings;
        settings.choice = lptio::DriverChoice::kRawIo;
        // No options are passed, so all three standard ports are wanted.
        return lptio::Bind(settings, system, root.paths(), diagnostics);
    }

    lptiotest::TempRoot root;
    std::shared_ptr<lptiotest::FakeSystemCalls> system =
        std::make_shared<lptiotest::FakeSystemCalls>();
    std::ostringstream diagnostics;
};

TEST_F(RawIoTest, AsksForExactlyTheThreeStandardPortRanges) {
    const lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    EXPECT_EQ(binding.kind, lptio::BackendKind::kRawIo);
    // Three registers per port, from the base to base + 2, for example 0x378 to 0x37A. The order
    // of the calls is compared too.
    const std::vector<IopermCall> expected = {{0x378, 3, true}, {0x278, 3, true}, {0x3BC, 3, true}};
    EXPECT_EQ(system->ioperm_calls, expected);
}

TEST_F(RawIoTest, LatchUsesOutbAndInbOnTheActivePort) {
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    system->io_ports[0x27A] = 0x24;  // bit 5 set: raw I/O passes it untouched
    board::RelayController controller(*binding.driver);
    // 632 is 0x278, so data goes there and control to 0x27A.
    controller.SetActivePortAddress(632);
    controller.SwitchAllOn();

    // All relays on is 0xFF. Control is read as 0x24, written with bit 0 clear (still 0x24), then
    // with it set (0x25).
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> expected = {
        {0x278, 0xFF}, {0x27A, 0x24}, {0x27A, 0x25}};
    EXPECT_EQ(system->outb_calls, expected);
    EXPECT_EQ(binding.driver->ReadRegister(0x3BE), 0xFF) << "empty bus reads as it is";
}

TEST_F(RawIoTest, TheDataRegisterReadsBackWithInbAtTheBase) {
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    system->io_ports[0x3BC] = 0x05;  // left by an earlier program
    EXPECT_EQ(binding.driver->ReadRegister(0x3BC), 0x05);
    board::RelayController controller(*binding.driver);
    controller.SetActivePortAddress(888);
    // Relays 2 and 8 are bits 1 and 7, which makes 0x82.
    controller.ToggleRelay(2);
    controller.ToggleRelay(8);
    controller.LatchRelayState();
    EXPECT_EQ(binding.driver->ReadRegister(0x378), 0x82);
    EXPECT_EQ(binding.driver->ReadRegister(0x3BC), 0x05) << "each port its own register";
}

TEST_F(RawIoTest, RefusedIopermNamesTheRangeTheErrorAndTheFix) {
    const std::pair<int, const char*> cases[] = {
        {EPERM, "needs root or CAP_SYS_RAWIO"},
        {ENOSYS, "does not offer raw port I/O"},  // a container without ioperm
    };
    for (const auto& [error, fix] : cases) {
        system->ioperm_calls.clear();
        // The second range asked for fails, so the message must name it and not the first. The
        // next round overwrites this entry with its own error.
        system->ioperm_errors[0x278] = error;
        const lptio::Binding binding = Bind();
        EXPECT_EQ(binding.driver, nullptr);
        const std::vector<std::string> parts = {"$278", "0x278-0x27A", std::strerror(error), fix,
                                                "LPTIO_DRIVER=ppdev"};
        for (const std::string& part : parts) {
            EXPECT_NE(binding.error.find(part), std::string::npos) << part << ": " << binding.error;
        }
    }
}

TEST_F(RawIoTest, ChoosingItWithoutPortInstructionsIsAClearError) {
    system->has_port_io = false;
    const lptio::Binding binding = Bind();
    EXPECT_EQ(binding.driver, nullptr);
    EXPECT_NE(binding.error.find("only on x86"), std::string::npos) << binding.error;
    // The missing instructions are noticed before any access is requested.
    EXPECT_TRUE(system->ioperm_calls.empty());
}

}  // namespace
