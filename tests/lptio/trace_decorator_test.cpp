/*
 * Checks the decorator that writes a line to a trace file for each register access of the port it
 * wraps. The fixture puts it between a RecordingPort and a FakeSystemCalls, so a test can set the
 * clock, make a write fail or fall short, and then compare the file, the number of writes and the
 * calls that reached the port. Through all the tests runs one rule: trouble with the trace must
 * not keep an access from the port.
 */
#include "lptio/trace_decorator.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "fake_system_calls.h"
#include "recording_port.h"
#include "temp_root.h"

namespace {

using lptiotest::ReadFile;

class TraceDecoratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const int fd = system->Open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(fd, 0);
        auto inner = std::make_unique<testsupport::RecordingPort>();
        // Taken before the move, which leaves `inner` null. The decorator owns the port from then
        // on.
        port = inner.get();
        trace = std::make_unique<lptio::TraceDecorator>(std::move(inner), system, fd, path, started,
                                                        diagnostics);
    }

    // Sets the fake clock relative to the start of the trace. The trace prints whole microseconds
    // since that start, so 50'213'999 ns comes out as 50213.
    void At(std::int64_t ns_after_start) { system->now_ns = started + ns_after_start; }

    lptiotest::TempRoot root;
    // Members are initialised in the order they are declared: `path` needs `root`, and `started`
    // needs `system`. `trace` stands last so that it is destroyed first, while the stream it was
    // given still exists.
    std::string path = root.File("trace.log");
    std::shared_ptr<lptiotest::FakeSystemCalls> system =
        std::make_shared<lptiotest::FakeSystemCalls>();
    std::int64_t started = system->now_ns;
    std::ostringstream diagnostics;
    testsupport::RecordingPort* port = nullptr;
    std::unique_ptr<lptio::TraceDecorator> trace;
};

TEST_F(TraceDecoratorTest, WritesOneLinePerAccessInTheFixedFormat) {
    port->SetRegister(0x37A, 0x04);
    At(50'213'999);  // part microseconds are cut off, not rounded
    trace->WriteRegister(0x37A, 0xDF);
    At(50'300'000);
    EXPECT_EQ(trace->ReadRegister(0x37A), 0xDF);
    At(3'600'000'000'000);  // an hour on: the field just grows
    trace->WriteRegister(0x1, 0x0);
    trace->ReadRegister(0x3BE);
    // A wait reaches the port but leaves no line, hence five recorded calls below and only four
    // writes.
    trace->Wait(50);

    // Read while the decorator is alive: nothing waits in a buffer.
    EXPECT_EQ(ReadFile(path),
              "50213 W 0x037A 0xDF\n"
              "50300 R 0x037A 0xDF\n"
              "3600000000 W 0x0001 0x00\n"
              "3600000000 R 0x03BE 0xFF\n");
    EXPECT_EQ(system->write_calls, 4) << "one write(2) per line";
    // The accesses themselves went through unchanged.
    EXPECT_EQ(port->calls(), (std::vector<testsupport::PortCall>{
                                 testsupport::Write(0x37A, 0xDF), testsupport::Read(0x37A, 0xDF),
                                 testsupport::Write(0x1, 0x0), testsupport::Read(0x3BE, 0xFF),
                                 testsupport::Wait(50)}));
}

TEST_F(TraceDecoratorTest, AFailureIsReportedOnceAndStopsTheTraceForGood) {
    trace->WriteRegister(0x378, 0x01);
    system->write_error = ENOSPC;
    trace->WriteRegister(0x378, 0x02);
    system->write_error = 0;  // space again: the trace stays stopped, as it said
    trace->WriteRegister(0x378, 0x03);
    EXPECT_EQ(trace->ReadRegister(0x378), 0x03);

    EXPECT_EQ(port->calls().size(), 4u) << "every access still reaches the port";
    // The first line and the one that failed with ENOSPC. The two later accesses do not even try
    // to write.
    EXPECT_EQ(system->write_calls, 2);
    EXPECT_EQ(ReadFile(path), "0 W 0x0378 0x01\n");
    const std::string said = diagnostics.str();
    for (const std::string& part :
         {path, std::string(std::strerror(ENOSPC)), std::string("not traced")}) {
        EXPECT_NE(said.find(part), std::string::npos) << part << ": " << said;
    }
    // The first and the last match are at the same place only if the prefix occurs once. The loop
    // above has already ruled out an empty message.
    EXPECT_EQ(said.find("lptio:"), said.rfind("lptio:")) << "said more than once: " << said;
}

TEST_F(TraceDecoratorTest, ALineWrittenOnlyInPartIsCutOffSoTheFileEndsOnAWholeLine) {
    trace->WriteRegister(0x378, 0x01);
    system->short_write = 6;  // the disk filled up within the line
    trace->WriteRegister(0x37A, 0xDE);
    system->short_write = 0;
    trace->WriteRegister(0x37A, 0xDF);

    EXPECT_EQ(ReadFile(path), "0 W 0x0378 0x01\n");
    EXPECT_EQ(system->write_calls, 2);
    // The whole line would be "0 W 0x037A 0xDE" and a newline, 16 bytes, of which the fake took 6.
    EXPECT_NE(diagnostics.str().find("only 6 of 16 bytes"), std::string::npos) << diagnostics.str();
    EXPECT_NE(diagnostics.str().find("partial line was cut off"), std::string::npos)
        << diagnostics.str();
}

}  // namespace
