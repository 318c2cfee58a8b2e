/*
 * Checks what happens when the simulated board's file may be read but not written. SetUp writes a
 * board file with a dead holder and marks it read-only in the fake system calls. Binding through
 * those calls fails for a caller that wants to switch relays and succeeds for one that asks only
 * to read, whose writes are then refused with a single message. The last test tries to bind for
 * switching through the real calls while readers still share the file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "board_file_fixture.h"
#include "fake_system_calls.h"
#include "staying_child.h"

namespace {

using lptiotest::ReadFile;

// A caller that only reads the board (tarnwick-ctl status), on a board file
// that it may read but not write.
class ReadOnlyBoardTest : public lptiotest::BoardFileFixture {
protected:
    void SetUp() override {
        lptio::BoardFileContent content;
        content.holder_pid = lptiotest::EndedProcessId();  // a holder that was killed
        // Port 0 is the one at 0x378: data 0x05, control 0xDF and a latch count of 3, which the
        // reader must find unchanged.
        content.ports[0] = {0x05, 0xDF, 0x05, 3};
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before it is read back below.
        std::ofstream(path) << lptio::FormatBoardFile(content);
        before = ReadFile(path);
        // The fake refuses the write access, since file mode bits would not stop a test run as
        // root.
        unwritable->read_only_files.insert(path);
    }

    lptio::Binding BindReading() {
        lptio::BindOptions options;
        options.read_only = true;
        return BindWith(unwritable, options);
    }

    std::shared_ptr<lptiotest::FakeSystemCalls> unwritable =
        std::make_shared<lptiotest::FakeSystemCalls>();
    std::string before;
};

TEST_F(ReadOnlyBoardTest, ACallerThatMaySwitchStillCannotUseIt) {
    const lptio::Binding binding = BindWith(unwritable);
    EXPECT_EQ(binding.driver, nullptr);
    for (const std::string& part :
         {std::string("Cannot open"), path, std::string(std::strerror(EACCES)),
          std::string("LPTIO_SIM_FILE")}) {
        EXPECT_NE(binding.error.find(part), std::string::npos) << part << ": " << binding.error;
    }
}

TEST_F(ReadOnlyBoardTest, AReaderReadsTheBoardAndItsWritesAreRefusedAndSaidOnce) {
    {
        const lptio::Binding reading = BindReading();
        ASSERT_NE(reading.driver, nullptr) << reading.error;
        EXPECT_EQ(reading.driver->ReadRegister(0x378), 0x05);
        EXPECT_EQ(reading.driver->ReadRegister(0x37A), 0xDF);
        EXPECT_EQ(diagnostics.str(), "") << "reading says nothing";

        reading.driver->WriteRegister(0x378, 0xA5);
        // Bit 0 goes low and then high, a full latch pulse; on a writable board it would copy 0xA5
        // to the relays and raise the count from 3.
        reading.driver->WriteRegister(0x37A, 0xDE);
        reading.driver->WriteRegister(0x37A, 0xDF);
        EXPECT_EQ(reading.driver->ReadRegister(0x378), 0x05) << "the board did not take it";
        EXPECT_EQ(reading.simulated_board->ControlRegister(0x378), 0xDF);
        EXPECT_EQ(reading.simulated_board->LatchCount(0x378), 3u);
        const std::string said = diagnostics.str();
        for (const std::string& part :
             {path, std::string("open only for reading"), std::string(std::strerror(EACCES)),
              std::string("register writes are refused")}) {
            EXPECT_NE(said.find(part), std::string::npos) << part << ": " << said;
        }
        // Three writes were refused, but the prefix may appear once.
        EXPECT_EQ(said.find("lptio:"), said.rfind("lptio:")) << "said more than once: " << said;
    }
    EXPECT_EQ(ReadFile(path), before) << "neither the writes nor the end touched the file";
}

TEST_F(ReadOnlyBoardTest, ReadersShareTheBoardAndASwitcherIsToldWhoReadsIt) {
    // Both readers stay in scope to the end, so they still hold the file when the switching caller
    // tries.
    const lptio::Binding first = BindReading();
    const lptio::Binding second = BindReading();
    ASSERT_NE(first.driver, nullptr) << first.error;
    ASSERT_NE(second.driver, nullptr) << second.error;

    // Through the real system calls, for which the file takes writes.
    const lptio::Binding switching = Bind();
    EXPECT_EQ(switching.driver, nullptr);
    // The file records a process that has ended, while the readers live in this one, so the
    // expected id is our own.
    EXPECT_NE(switching.error.find("(held by process " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << "the readers, not the holder the file records: " << switching.error;
}

}  // namespace
