#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "board_file_fixture.h"
#include "staying_child.h"

namespace {

using lptiotest::StayingChild;

struct HolderCase {
    const char* name;
    // The holder the file records before the other process takes the board.
    std::function<pid_t()> recorded;
    // How the other process holds it: as a Tarnwick program does, or by a
    // bare flock that records nothing (as between taking the lock and
    // writing the file).
    bool holder_binds;
};

void PrintTo(const HolderCase& c, std::ostream* out) {
    *out << c.name;
}

const HolderCase kCases[] = {
    {"TheFileNamesAnEndedProcess", lptiotest::EndedProcessId, false},
    {"TheFileNamesTheAskingProcess", [] { return ::getpid(); }, false},
    {"TheHolderBound", lptiotest::EndedProcessId, true},
};

// Who the busy message names while another process holds the board: only a
// process that holds it now, never one the file merely records.
class BusyMessage : public lptiotest::BoardFileFixture,
                    public ::testing::WithParamInterface<HolderCase> {};

TEST_P(BusyMessage, NamesOnlyAProcessThatHoldsTheBoardNow) {
    const HolderCase& c = GetParam();
    lptio::BoardFileContent recorded;
    recorded.holder_pid = c.recorded();
    std::ofstream(path) << lptio::FormatBoardFile(recorded);

    lptio::Binding kept;  // the child's, in its own copy of this memory
    const StayingChild holder([&] {
        if (c.holder_binds) {
            kept = Bind();
            return kept.driver != nullptr;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    });
    ASSERT_TRUE(holder.ready());

    const lptio::Binding busy = Bind();
    ASSERT_EQ(busy.driver, nullptr);
    const std::string named = "held by process " + std::to_string(holder.pid());
    if (c.holder_binds) {
        EXPECT_NE(busy.error.find(named + ")"), std::string::npos) << busy.error;
    } else {
        EXPECT_NE(busy.error.find("(held by another process)"), std::string::npos) << busy.error;
        EXPECT_EQ(busy.error.find("held by process"), std::string::npos) << busy.error;
    }
}

INSTANTIATE_TEST_SUITE_P(Holder, BusyMessage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
