/*
 * Runs the trace on a real named pipe, with the driver and the simulated board made by
 * lptio::Bind. The test process is both writer and reader, so a test decides whether a reader is
 * there before it binds. The cases are a reader that never came, one that leaves after the first
 * line and one that stays but does not read. In the last two, register writes must still reach the
 * board after the trace has ended.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "lptio/driver_binding.h"
#include "lptio/posix_system_calls.h"
#include "temp_root.h"

namespace {

// A live trace viewer on a FIFO, through the real system calls: the cases
// where a trace used to block the program or end it by SIGPIPE.
class TraceFifoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        settings.choice = lptio::DriverChoice::kSimulated;
        settings.trace_path = fifo;
    }
    void TearDown() override {
        // -1 means that no reader was opened or that the test has already closed it, so no
        // descriptor is closed twice.
        if (reader >= 0) {
            ::close(reader);
        }
    }

    lptio::Binding Bind() {
        return lptio::Bind(settings, std::make_shared<lptio::PosixSystemCalls>(), root.paths(),
                           diagnostics);
    }
    void OpenReader() {
        // Without O_NONBLOCK this open would wait for a writer, and the writer is opened only
        // later, by this same thread in Bind.
        reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
    }

    lptiotest::TempRoot root;
    std::string fifo = root.File("trace.fifo");
    lptio::DriverSettings settings;
    std::ostringstream diagnostics;
    int reader = -1;
};

TEST_F(TraceFifoTest, AFifoWithoutReaderAtStartFailsTheBindingAtOnce) {
    const lptio::Binding binding = Bind();
    EXPECT_EQ(binding.driver, nullptr);
    // ENXIO is what a non-blocking open for writing gives on a FIFO that has no reader.
    for (const std::string& part :
         {fifo, std::string(std::strerror(ENXIO)), std::string("start its reader first")}) {
        EXPECT_NE(binding.error.find(part), std::string::npos) << part << ": " << binding.error;
    }
}

TEST_F(TraceFifoTest, AReaderThatLeavesEndsTheTraceButNeitherTheLatchNorTheProgram) {
    OpenReader();
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    binding.driver->WriteRegister(0x378, 0x11);
    char line[64] = {};
    // Reading one byte less than the buffer holds keeps the last zero as the terminator for the
    // string below.
    const ssize_t got = ::read(reader, line, sizeof line - 1);
    ASSERT_GT(got, 0);
    // The clock is real here, so the time at the start of the line is not predictable and only the
    // rest is compared.
    EXPECT_NE(std::string(line).find("W 0x0378 0x11\n"), std::string::npos) << line;

    struct sigaction before {};
    ::sigaction(SIGPIPE, nullptr, &before);
    ::close(reader);
    reader = -1;
    // The FIFO has lost its only reader, so a write to it fails with EPIPE and raises SIGPIPE,
    // whose default action ends the process.
    binding.driver->WriteRegister(0x378, 0x22);
    binding.driver->WriteRegister(0x37A, 0x01);

    // Still alive, and the board took both writes.
    EXPECT_EQ(binding.simulated_board->DataRegister(0x378), 0x22);
    // The write of 0x01 to 0x37A set the strobe bit, so the board latched 0x22 after the trace had
    // lost its reader.
    EXPECT_EQ(binding.simulated_board->LatchedByte(0x378), 0x22);
    const std::string said = diagnostics.str();
    EXPECT_NE(said.find("reader of the trace " + fifo + " (LPTIO_TRACE) went away"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("lptio:"), said.rfind("lptio:")) << "said more than once: " << said;
    // Nobody else's SIGPIPE handling was touched, and none is left pending.
    struct sigaction after {};
    ::sigaction(SIGPIPE, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    sigset_t pending;
    ::sigpending(&pending);
    // A SIGPIPE that was merely blocked during the write would still be pending here and would
    // strike once it was unblocked.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(TraceFifoTest, AReaderThatFallsBehindEndsTheTraceInsteadOfBlockingTheLatch) {
    OpenReader();
    lptio::Binding binding = Bind();
    ASSERT_NE(binding.driver, nullptr) << binding.error;
    // The reader reads nothing: the pipe fills within a few thousand lines.
    int written = 0;
    // The count only keeps the loop finite if no message ever comes. A line has at least 16 bytes,
    // so a pipe of 64 KiB, the usual Linux size, is full after at most 4096 lines.
    for (; written < 100'000 && diagnostics.str().empty(); ++written) {
        binding.driver->WriteRegister(0x378, static_cast<std::uint8_t>(written));
    }
    EXPECT_NE(diagnostics.str().find("fell behind by a full pipe"), std::string::npos)
        << diagnostics.str();
    binding.driver->WriteRegister(0x378, 0xA5);
    EXPECT_EQ(binding.simulated_board->DataRegister(0x378), 0xA5);
    // What did go out is whole lines only.
    std::string text;
    char chunk[4096];
    // The reader does not block, so the loop ends with -1 once the pipe is empty, even though the
    // writer may still have it open.
    for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ASSERT_FALSE(text.empty());
    // A write to a pipe of up to PIPE_BUF bytes goes in whole or not at all, so a full pipe does
    // not cut a line in two.
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
