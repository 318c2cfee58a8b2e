#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "lptio/board_file_format.h"

namespace ctltest {

// A throw-away folder with a file-backed simulated board in it, on which
// the tests run tarnwick-ctl as separate processes, as a script would. The
// runs read the board profile in the folder, empty until a test writes one,
// and look for the service's control sockets in the folder's run/, which
// is not there until a test makes it: never the machine's own.
class SimBoardFixture : public ::testing::Test {
protected:
    SimBoardFixture();
    ~SimBoardFixture() override;

    // Makes `text` the board profile of the runs that follow.
    void WriteProfile(const std::string& text) const;

    // The environment of a ctl run on the board; with a trace when asked.
    std::vector<std::string> Environment(bool traced = false) const;

    // Runs tarnwick-ctl to its end.
    Finished Run(const std::vector<std::string>& words, bool traced = false);
    // The same with its stdout on `stdout_fd`.
    Finished RunWritingTo(int stdout_fd, const std::vector<std::string>& words);
    // Runs `launcher` (a program and its words, such as setpriv ... --)
    // with tarnwick-ctl and `words` after it, traced.
    Finished RunLaunchedBy(const std::vector<std::string>& launcher,
                           const std::vector<std::string>& words);
    // Starts tarnwick-ctl and leaves it running.
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& words, bool traced = false);
    // The same with its stdout on `stdout_fd`.
    std::unique_ptr<ChildProcess> StartWritingTo(int stdout_fd,
                                                 const std::vector<std::string>& words);

    // The board file as it is now; fails the test when it is not one.
    lptio::BoardFileContent Board() const;
    // The same for polling while another process writes it: nothing when
    // the file is missing or not (yet) a whole board file.
    std::optional<lptio::BoardFileContent> TryBoard() const;
    // The simulated port at a standard base address (888, 632, 956).
    lptio::SimulatedPort Port(std::int32_t base) const;

    // Whether process `pid` is blocked waiting for the board file's lock,
    // as /proc/locks tells.
    bool WaitsForTheBoard(pid_t pid) const;

    // The trace without the times: "W 0x0378 0x05", one entry per access.
    std::vector<std::string> TraceAccesses() const;

    // Polls `condition` until it holds; fails the test after 10 s, so that
    // a broken program cannot hang the suite.
    void WaitUntil(const std::function<bool()>& condition, const std::string& what) const;

    std::filesystem::path folder_;
    std::filesystem::path board_file_;
    std::filesystem::path trace_file_;
    std::filesystem::path profile_file_;
    std::filesystem::path socket_folder_;  // TARNWICK_SOCKET_DIR

    // Where the next child's stdout and stderr go, less .out and .err.
    std::filesystem::path NextOutputStem();

private:
    int runs_ = 0;
};

}  // namespace ctltest
