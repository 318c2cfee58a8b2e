/*
 * Tests the simulated board that is kept in a file: the text form, what binding does with a
 * missing, hand-written, foreign or unusable file, and how one binding at a time holds the board.
 * Most tests bind through the fixture, write registers through the driver, and compare the board
 * in memory with the file. The lifetime of a Binding matters: it holds the board while its driver
 * lives, so a test lets it go before binding again unless the clash is what it tests.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "board/relay_controller.h"
#include "board_file_fixture.h"
#include "fake_system_calls.h"
#include "lock_waiters.h"
#include "lptio/port_driver.h"
#include "lptio/simulated_board.h"

namespace {

lptio::BindOptions Waiting(std::chrono::milliseconds claim_wait) {
    lptio::BindOptions options;
    options.claim_wait = claim_wait;
    return options;
}

using lptiotest::ReadFile;
using std::chrono::milliseconds;

using BoardFileTest = lptiotest::BoardFileFixture;

// As a decimal this has 20 digits, the widest latch count the file has to make room for.
constexpr std::uint64_t kMostLatches = std::numeric_limits<std::uint64_t>::max();

// What the window does for "relays 1 and 3 on": start-up, then one latch.
void SwitchOneAndThree(board::PortAccess& port) {
    board::RelayController controller(port);
    controller.StartUp();
    // Relays 1 and 3 are bits 0 and 2, which gives the 0x05 that the tests below look for.
    controller.ToggleRelay(1);
    controller.ToggleRelay(3);
    controller.LatchRelayState();
}

// Gathers the registers in the order of kStandardBases, the order the file's content uses, so the
// two can be compared as a whole. Index 0 is $378.
lptio::SimulatedPorts PortsOf(const lptio::SimulatedBoard& board) {
    lptio::SimulatedPorts ports{};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::uint32_t base = lptio::kStandardBases[i];
        ports[i] = {board.DataRegister(base), board.ControlRegister(base), board.LatchedByte(base),
                    board.LatchCount(base)};
    }
    return ports;
}

TEST_F(BoardFileTest, TheFileRoundTripsEveryRegisterAndHasOneLengthWhateverItHolds) {
    lptio::BoardFileContent content;
    content.holder_pid = 4194304;
    // The three latch counts have 10, 20 and 1 digits, and the registers differ from port to port,
    // so a mixed-up field or a width that follows the value would show.
    content.ports[0] = {0xA5, 0xDF, 0x5A, 2147483647};
    content.ports[1] = {0x00, 0x0C, 0x00, kMostLatches};
    content.ports[2] = {0xFF, 0x00, 0x01, 7};
    const std::string text = lptio::FormatBoardFile(content);
    const lptio::ParsedBoardFile parsed = lptio::ParseBoardFile(text);
    ASSERT_EQ(parsed.error, "") << text;
    EXPECT_EQ(parsed.content.ports, content.ports);
    EXPECT_EQ(parsed.content.holder_pid, content.holder_pid);
    // The same length as an empty board's file, which is what lets the file be rewritten in place.
    EXPECT_EQ(text.size(), lptio::FormatBoardFile({}).size());
    EXPECT_NE(text.find("port $378 data 0xA5 control 0xDF latched 0x5A"), std::string::npos)
        << text;
}

TEST_F(BoardFileTest, TheLatchCountGoesPastTwoToTheThirtyFirstAndTheFileKeepsItsLength) {
    // As the ten-wide form of older versions wrote it, one latch short of 2^31.
    std::ofstream(path) << "holder-pid          0\n"
                           "port $378 data 0x05 control 0x0C latched 0x00 latches 2147483647\n"
                           "port $278 data 0x00 control 0x0C latched 0x00 latches          0\n"
                           "port $3BC data 0x00 control 0x0C latched 0x00 latches          0\n";
    // One more than the 2147483647 in the file, so the write below has to carry the count over the
    // limit of a signed 32-bit number.
    const std::uint64_t past = std::uint64_t{1} << 31;
    {
        // The inner scope ends this binding, since the board must be free before the second one
        // can read the count back from the file.
        lptio::Binding binding = Bind();
        ASSERT_NE(binding.driver, nullptr) << binding.error;
        binding.driver->WriteRegister(0x37A, 0x0D);  // a rising strobe: one latch more
        EXPECT_EQ(binding.simulated_board->LatchCount(0x378), past);
        EXPECT_EQ(ReadFile(path).size(), lptio::FormatBoardFile({}).size());
    }
    const lptio::Binding next = Bind();
    ASSERT_NE(next.driver, nullptr) << next.error;
    EXPECT_EQ(next.simulated_board->LatchCount(0x378), past);
    // The strobe latched the data byte the file came with; before it, the latched byte was 0x00.
    EXPECT_EQ(next.simulated_board->LatchedByte(0x378), 0x05);
}

TEST_F(BoardFileTest, AMissingFileIsCreatedAtPowerOnAndHeldUntilTheDriverGoes) {
    {
        lptio::Binding binding = Bind();
        ASSERT_NE(binding.driver, nullptr) << binding.error;
        EXPECT_EQ(diagnostics.str(), "") << "the simulated board says nothing";
        // Read while the binding is alive, because the holder's pid goes back to 0 once the driver
        // has gone.
        const lptio::BoardFileContent held = FileContent();
        EXPECT_EQ(held.ports, lptio::SimulatedPorts{});
        EXPECT_EQ(held.holder_pid, ::getpid());
    }
    EXPECT_EQ(FileContent().holder_pid, 0);
}

TEST_F(BoardFileTest, EveryRegisterWriteIsInTheFileBeforeItReturns) {
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    // Taken after binding, when the file already exists in its fixed form.
    const std::size_t length = ReadFile(path).size();
    // Watch the file after each access of a whole latch.
    class Watching : public board::PortAccess {
    public:
        // Passes each access on to the real driver and looks at the file from inside the write
        // call, so a write that reached the file only later would be caught.
        Watching(BoardFileTest& test, lptio::Binding& binding) : test_(test), binding_(binding) {}
        std::uint8_t ReadRegister(std::uint32_t port) override {
            return binding_.driver->ReadRegister(port);
        }
        void WriteRegister(std::uint32_t port, std::uint8_t value) override {
            binding_.driver->WriteRegister(port, value);
            EXPECT_EQ(test_.FileContent().ports, PortsOf(*binding_.simulated_board));
            ++writes;
        }
        // The pauses have no bearing on the file, so they are skipped.
        void Wait(std::uint32_t) override {}
        int writes = 0;

    private:
        BoardFileTest& test_;
        lptio::Binding& binding_;
    } watching(*this, binding);
    SwitchOneAndThree(watching);
    // Shows that the checks in the wrapper really ran: a controller that wrote nothing would
    // otherwise pass.
    EXPECT_EQ(watching.writes, 4);
    EXPECT_EQ(ReadFile(path).size(), length) << "rewritten in place, never longer or shorter";
}

TEST_F(BoardFileTest, TheBoardOutlivesTheProcessThatSwitchedIt) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors, so the file must be right from
    // the register writes alone. The exit code tells the parent whether the bind worked.
    if (child == 0) {
        lptio::Binding binding = Bind();
        if (binding.driver) {
            SwitchOneAndThree(*binding.driver);
        }
        ::_exit(binding.driver ? 0 : 1);
    }
    int status = 0;
    // The child has to be gone before the parent binds, or it could still hold the board.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    // The same steps on a board without a file give the state to expect.
    lptio::SimulatedBoard in_memory;
    // The board lives on the stack, so the shared pointer gets a deleter that does nothing.
    lptio::PortDriver same(std::shared_ptr<lptio::SimulatedBoard>(&in_memory, [](auto*) {}),
                           std::make_shared<lptiotest::FakeSystemCalls>());
    SwitchOneAndThree(same);
    EXPECT_EQ(PortsOf(*binding.simulated_board), PortsOf(in_memory));
    EXPECT_EQ(binding.simulated_board->LatchedByte(0x378), 0x05);
    EXPECT_EQ(binding.driver->ReadRegister(0x378), 0x05) << "read back";
}

// A flock lock belongs to the open file and not to the process, so a second bind in this process
// clashes as one from another would, and the holder it names is this process.
TEST_F(BoardFileTest, WhileAnotherHoldsTheBoardBindingFailsAtOnceNamingTheHolder) {
    lptio::Binding holder = Bind();
    ASSERT_NE(holder.driver, nullptr) << holder.error;
    // A second open of the file, as another process makes.
    const lptio::Binding second = Bind();
    EXPECT_EQ(second.driver, nullptr);
    for (const std::string& part :
         {path, std::string(std::strerror(EBUSY)), "held by process " + std::to_string(::getpid()),
          std::string("end it and try again")}) {
        EXPECT_NE(second.error.find(part), std::string::npos) << part << ": " << second.error;
    }
    // No wait was asked for, so the message must not speak of one.
    EXPECT_EQ(second.error.find("waiting"), std::string::npos) << second.error;
    // Assigning an empty Binding destroys the driver, and that lets go of the lock.
    holder = {};
    EXPECT_NE(Bind().driver, nullptr) << "free again once the holder has gone";
}

TEST_F(BoardFileTest, WaitingGetsTheBoardOnceTheHolderLetsGo) {
    lptio::Binding holder = Bind();
    ASSERT_NE(holder.driver, nullptr) << holder.error;
    // Written by the thread and read after the join, so it needs no lock of its own.
    bool waiter_queued = false;
    std::thread release([&] {
        // Only once the waiter is blocked on the lock, so that the wait is
        // what gets it the board; let go in any case, not to hang the test.
        waiter_queued = lptiotest::AwaitFlockWaiter(path, milliseconds(10'000));
        // Written while the waiter is still blocked. The waiter must see 0x42 at the end, so it
        // has to read the file after it gets the lock, not before.
        holder.driver->WriteRegister(0x378, 0x42);
        holder = {};
    });
    // Longer than the 10 seconds the thread may spend looking for a waiter, so the holder lets go
    // before this gives up.
    const lptio::Binding waiter = Bind(Waiting(milliseconds(20'000)));
    release.join();
    EXPECT_TRUE(waiter_queued) << "the waiter never waited for the lock";
    ASSERT_NE(waiter.driver, nullptr) << waiter.error;
    EXPECT_EQ(waiter.simulated_board->DataRegister(0x378), 0x42);
}

TEST_F(BoardFileTest, WaitingEndsWithTheBusyMessageWhenTheHolderStays) {
    lptio::Binding holder = Bind();
    ASSERT_NE(holder.driver, nullptr) << holder.error;
    // The holder is not released here, so the wait runs out, and the message has to give its
    // length.
    const lptio::Binding waiter = Bind(Waiting(milliseconds(50)));
    EXPECT_EQ(waiter.driver, nullptr);
    EXPECT_NE(waiter.error.find("still after waiting 50 ms (held by process"), std::string::npos)
        << waiter.error;
}

TEST_F(BoardFileTest, AFileThatIsNotABoardIsRefusedWithoutQuotingItAndLeftAsItIs) {
    const auto replace = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string good = lptio::FormatBoardFile({});
    // Holds the greatest count, so that a case below can put a number one higher in its place.
    lptio::BoardFileContent most;
    most.ports[0].latch_count = kMostLatches;
    struct Case {
        std::string text;
        std::string problem;
        std::string never_quoted;  // empty when the line holds nothing of its own
    };
    const Case cases[] = {
        {"root:$y$j9T$c2VjcmV0:19700:0:99999:7:::\n", "line 1: it is neither a port line", "root:"},
        {replace(good, "data 0x00", "data 0x100"), "line 3: the data value is not a byte", "0x100"},
        {replace(good, "control 0x0C", "control twelve"), "the control value is not a byte",
         "twelve"},
        {replace(good, "latches", "latchez"), "line 3: expected \"latches\" as word 9", "latchez"},
        {replace(lptio::FormatBoardFile(most), "18446744073709551615", "18446744073709551616"),
         "line 3: the latch count is not a whole number from 0 to 18446744073709551615",
         "18446744073709551616"},
        {replace(good, "$278", "$379"), "line 4: the port address is not $378, $278 or $3BC",
         "$379"},
        {replace(good, "$278", "$378"), "line 4: the port $378 appears twice", ""},
        {replace(good, "holder-pid", "holder-pid -"), "expected \"holder-pid N\"", ""},
        {good.substr(0, good.rfind("port $3BC")), "the port $3BC is missing", ""},
        {std::string(70'000, '#'), "larger than", ""},
    };
    for (const auto& [text, problem, never_quoted] : cases) {
        // Truncates, so nothing of the case before is left in the file.
        std::ofstream(path, std::ios::trunc) << text;
        const lptio::Binding binding = Bind();
        EXPECT_EQ(binding.driver, nullptr);
        EXPECT_NE(binding.error.find(path), std::string::npos) << binding.error;
        EXPECT_NE(binding.error.find(problem), std::string::npos)
            << problem << ": " << binding.error;
        if (!never_quoted.empty()) {
            EXPECT_EQ(binding.error.find(never_quoted), std::string::npos) << binding.error;
        }
        // A refused file must stay the same byte for byte, as it may be something else that was
        // named by mistake.
        EXPECT_EQ(ReadFile(path), text) << "never reset";
    }
}

TEST_F(BoardFileTest, AHandWrittenFileIsReadAndThenKeptInTheFixedForm) {
    // Differs from the fixed form in the order of the ports, the spacing, the case of the hex
    // digits and the remarks, yet it has to be read.
    std::ofstream(path) << "# my bench board\n\n"
                           "port $3BC data 0x01 control 0x0F latched 0x01 latches 1\n"
                           "port  $278  data 0xff control 0x0c latched 0xFF latches 12\n"
                           "port $378 data 0x00 control 0x0C latched 0x00 latches 0\n"
                           "# a long remark that makes the file longer than the fixed form is, so "
                           "that a rewrite in place would leave its tail behind\n";
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    EXPECT_EQ(binding.simulated_board->LatchedByte(0x278), 0xFF);
    EXPECT_EQ(binding.simulated_board->LatchCount(0x278), 12);
    EXPECT_EQ(binding.simulated_board->LatchedByte(0x3BC), 0x01);
    // No register has been written yet, so binding alone must have put the file in the fixed form
    // and cut off the long remark.
    EXPECT_EQ(ReadFile(path).size(), lptio::FormatBoardFile({}).size());
    EXPECT_EQ(FileContent().ports, PortsOf(*binding.simulated_board));
}

TEST_F(BoardFileTest, AnUnusableFileNamesItTheSystemErrorAndTheFix) {
    // The folder does not exist, so the file cannot be created either and the system error is
    // ENOENT.
    path = root.File("no-such-folder/board");
    const lptio::Binding binding = Bind();
    EXPECT_EQ(binding.driver, nullptr);
    for (const std::string& part :
         {path, std::string(std::strerror(ENOENT)), std::string("LPTIO_SIM_FILE")}) {
        EXPECT_NE(binding.error.find(part), std::string::npos) << part << ": " << binding.error;
    }
}

TEST_F(BoardFileTest, AFileThatStopsTakingWritesIsSaidOnceAndTheBoardGoesOn) {
    auto system = std::make_shared<lptiotest::FakeSystemCalls>();
    lptio::Binding binding = BindWith(system);
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    // Set after binding, so the file is good at first and the failure comes with the register
    // writes.
    system->write_error = ENOSPC;
    binding.driver->WriteRegister(0x378, 0x01);
    binding.driver->WriteRegister(0x378, 0x02);
    // The second write reached the board in memory although neither could be stored.
    EXPECT_EQ(binding.driver->ReadRegister(0x378), 0x02);
    const std::string said = diagnostics.str();
    EXPECT_NE(said.find(std::strerror(ENOSPC)), std::string::npos) << said;
    // The first and last places of the prefix are the same only when it appears once, though two
    // writes failed.
    EXPECT_EQ(said.find("lptio:"), said.rfind("lptio:")) << "said more than once: " << said;
    system->write_error = 0;
    binding.driver->WriteRegister(0x378, 0x03);
    // One write that succeeds is enough to bring the file up to date; the values that could not be
    // stored are not needed.
    EXPECT_EQ(FileContent().ports[0].data, 0x03) << "the file catches up";
}

}  // namespace
