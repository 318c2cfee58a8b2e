/*
 * Checks which backend a binding ends up with, and what its error says when there is none. Each
 * fixture test fills in the settings, a folder tree that stands for the kernel's port list and
 * device files, and the fake system calls. Bind then works on exactly these, and the test looks at
 * the driver, the kind, the error and the captured diagnostics. The last two tests set
 * LPTIO_DRIVER in the process environment instead.
 */
#include "lptio/driver_binding.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "board/relay_controller.h"
#include "fake_system_calls.h"
#include "temp_root.h"

namespace {

using lptiotest::ReadFile;

class DriverBindingTest : public ::testing::Test {
protected:
    lptio::Binding Bind() { return lptio::Bind(settings, system, root.paths(), diagnostics); }

    lptiotest::TempRoot root;
    // The binding and the test use the same object, so a test can move the clock of a driver that
    // is already bound.
    std::shared_ptr<lptiotest::FakeSystemCalls> system =
        std::make_shared<lptiotest::FakeSystemCalls>();
    std::ostringstream diagnostics;
    lptio::DriverSettings settings;
};

TEST_F(DriverBindingTest, AutoWithoutAnyKernelPortFailsAndSaysHowToLoadOrSimulate) {
    // The case with the folder present but empty has to come first, since the second pass removes
    // the folder and nothing here puts it back.
    for (const bool module_loaded : {true, false}) {
        if (!module_loaded) {
            root.RemoveParportFolder();
        }
        const lptio::Binding binding = Bind();
        EXPECT_EQ(binding.driver, nullptr) << "never a silent simulated board";
        for (const std::string& part :
             {std::string("No parallel port found"), root.paths().parport_proc,
              std::string(module_loaded ? "no parportN entries" : std::strerror(ENOENT)),
              std::string("sudo modprobe parport_pc ppdev"), std::string("LPTIO_DRIVER=sim")}) {
            EXPECT_NE(binding.error.find(part), std::string::npos) << part << ": " << binding.error;
        }
    }
    EXPECT_EQ(diagnostics.str(), "") << "the one message is the binding's";
}

TEST_F(DriverBindingTest, TheSimulatedBoardWhenAskedForSaysNothing) {
    settings.choice = lptio::DriverChoice::kSimulated;
    const lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    EXPECT_EQ(binding.kind, lptio::BackendKind::kSimulated);
    ASSERT_NE(binding.simulated_board, nullptr);
    EXPECT_EQ(diagnostics.str(), "");

    board::RelayController controller(*binding.driver);
    controller.StartUp();
    controller.ToggleRelay(2);
    controller.LatchRelayState();
    // Relay 2 is bit 1 of the byte, so toggling it alone after start-up latches 1 << 1 = 0x02.
    EXPECT_EQ(binding.simulated_board->LatchedByte(0x378), 0x02);
}

TEST_F(DriverBindingTest, AnUnreadablePortListFailsInsteadOfLookingEmpty) {
    // A file where the folder should be: the listing itself fails.
    root.RemoveParportFolder();
    std::ofstream(root.paths().parport_proc) << "not a folder\n";
    // Both choices must report the failed listing. Taken for an empty list, it would lead auto to
    // the "No parallel port found" message and hide the real cause.
    for (const auto choice : {lptio::DriverChoice::kAuto, lptio::DriverChoice::kPpdev}) {
        settings.choice = choice;
        const lptio::Binding binding = Bind();
        EXPECT_EQ(binding.driver, nullptr);
        EXPECT_NE(binding.error.find("Cannot read the kernel's list of parallel ports in " +
                                     root.paths().parport_proc + ": " + std::strerror(ENOTDIR)),
                  std::string::npos)
            << binding.error;
    }
}

TEST_F(DriverBindingTest, AutoTakesPpdevAsSoonAsTheKernelListsAPort) {
    // The port's base address is written in decimal here: 888 is 0x378.
    root.AddKernelPort("parport0", "888\t0\n");
    // The list entry alone is not enough: without this device the fake would pass the open on to
    // the real file system.
    system->AddDevice(root.Dev("parport0"));
    const lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    EXPECT_EQ(binding.kind, lptio::BackendKind::kPpdev);
    EXPECT_EQ(binding.simulated_board, nullptr);
}

TEST_F(DriverBindingTest, AutoNeverFallsBackWhenAListedPortCannotBeUsed) {
    root.AddKernelPort("parport0", "888\t0\n");
    // The port is listed and its device exists, but opening it fails for lack of permission. The
    // error has to lead the user to the lp group, and no simulated board may take the port's
    // place.
    system->AddDevice(root.Dev("parport0")).open_error = EACCES;
    const lptio::Binding binding = Bind();
    EXPECT_EQ(binding.driver, nullptr);
    EXPECT_NE(binding.error.find("lp group"), std::string::npos) << binding.error;
}

TEST_F(DriverBindingTest, AutoWithLptioMapInsistsOnThePortEvenWithoutKernelPorts) {
    root.RemoveParportFolder();
    // The map alone makes the port required. Without it, the same missing folder gives the general
    // "No parallel port found" message; with it, the error names the mapped device.
    settings.map = {{0x378, root.Dev("parport0")}};
    const lptio::Binding binding = Bind();
    EXPECT_EQ(binding.driver, nullptr);
    EXPECT_NE(binding.error.find(root.Dev("parport0")), std::string::npos) << binding.error;
}

TEST_F(DriverBindingTest, LptioMapWithABackendThatIgnoresItIsAnError) {
    settings.map = {{0x378, "/dev/parport0"}};
    for (const auto choice : {lptio::DriverChoice::kSimulated, lptio::DriverChoice::kRawIo}) {
        settings.choice = choice;
        const lptio::Binding binding = Bind();
        EXPECT_EQ(binding.driver, nullptr);
        EXPECT_NE(binding.error.find("LPTIO_MAP is set, but LPTIO_DRIVER="), std::string::npos)
            << binding.error;
    }
}

TEST_F(DriverBindingTest, LptioSimFileWithABackendThatIgnoresItIsAnError) {
    settings.sim_file_path = root.File("board");
    // A usable port is set up on purpose: auto would bind to it if the simulated board's file were
    // not set, so the failure comes from that setting.
    root.AddKernelPort("parport0", "888\t0\n");
    system->AddDevice(root.Dev("parport0"));
    for (const auto choice :
         {lptio::DriverChoice::kAuto, lptio::DriverChoice::kPpdev, lptio::DriverChoice::kRawIo}) {
        settings.choice = choice;
        const lptio::Binding binding = Bind();
        EXPECT_EQ(binding.driver, nullptr);
        EXPECT_NE(binding.error.find("LPTIO_SIM_FILE is set, but LPTIO_DRIVER="), std::string::npos)
            << binding.error;
        EXPECT_NE(binding.error.find("set LPTIO_DRIVER=sim"), std::string::npos) << binding.error;
    }
    // This device opens without error, so an attempt would have been counted: the conflict is
    // found before the device is touched.
    EXPECT_EQ(system->Device(root.Dev("parport0")).opens, 0);
}

TEST_F(DriverBindingTest, TraceAppendsToTheFileBehindAnyBackend) {
    settings.choice = lptio::DriverChoice::kSimulated;
    settings.trace_path = root.File("trace.log");
    // This line must survive the binding, which it would not if the trace file were truncated on
    // opening.
    std::ofstream(*settings.trace_path) << "earlier run\n";
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    // The trace gives microseconds since the binding, so 7'000 ns later is written as 7, although
    // the fake clock itself then stands at 1'000'007'000 ns.
    system->now_ns += 7'000;
    binding.driver->WriteRegister(0x378, 0xA5);
    EXPECT_EQ(ReadFile(*settings.trace_path), "earlier run\n7 W 0x0378 0xA5\n");
    EXPECT_EQ(binding.simulated_board->DataRegister(0x378), 0xA5);
}

TEST_F(DriverBindingTest, AnUnwritableTraceFileFailsTheBinding) {
    settings.choice = lptio::DriverChoice::kSimulated;
    // The missing parent folder makes the open fail with ENOENT. The simulated board needs no
    // hardware, so the trace file is the one thing that can stop this binding.
    settings.trace_path = root.File("no-such-folder/trace.log");
    const lptio::Binding binding = Bind();
    EXPECT_EQ(binding.driver, nullptr);
    for (const std::string& part :
         {*settings.trace_path, std::string(std::strerror(ENOENT)), std::string("LPTIO_TRACE")}) {
        EXPECT_NE(binding.error.find(part), std::string::npos) << part << ": " << binding.error;
    }
}

TEST_F(DriverBindingTest, AFailedBindingClosesTheTraceFileAgain) {
    settings.choice = lptio::DriverChoice::kRawIo;
    settings.trace_path = root.File("trace.log");
    // Makes the raw backend fail while the trace path itself stays usable.
    system->has_port_io = false;
    // The kernel hands out the lowest free descriptor. If the failed binding left a file open,
    // that file would hold this number and the second probe would get a higher one.
    const int before = system->Open("/dev/null", 0, 0);
    ASSERT_GE(before, 0);
    system->Close(before);
    EXPECT_EQ(Bind().driver, nullptr);
    // The descriptor the trace file had is free again.
    const int after = system->Open("/dev/null", 0, 0);
    EXPECT_EQ(after, before);
    system->Close(after);
}

// The program's own entry: the real environment, /proc and system calls.
TEST(BindFromEnvironment, ReportsABadSettingInsteadOfBinding) {
    ASSERT_EQ(::setenv("LPTIO_DRIVER", "parallel", 1), 0);
    const lptio::Binding binding = lptio::BindFromEnvironment();
    ::unsetenv("LPTIO_DRIVER");
    EXPECT_EQ(binding.driver, nullptr);
    EXPECT_NE(binding.error.find("Unknown LPTIO_DRIVER \"parallel\""), std::string::npos)
        << binding.error;
}

TEST(BindFromEnvironment, BindsTheSimulatedBoardWhenAskedTo) {
    ASSERT_EQ(::setenv("LPTIO_DRIVER", "sim", 1), 0);
    // The variable is removed right after the call, before an assertion can return early, so it
    // cannot reach later tests.
    const lptio::Binding binding = lptio::BindFromEnvironment();
    ::unsetenv("LPTIO_DRIVER");
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    EXPECT_EQ(binding.kind, lptio::BackendKind::kSimulated);
    // Writing through the driver and reading from the board shows that the two belong together.
    binding.driver->WriteRegister(0x3BC, 0x3C);
    EXPECT_EQ(binding.simulated_board->DataRegister(0x3BC), 0x3C);
}

}  // namespace
