/*
 * Gives each test a temporary folder and runs tarnwick-ctl in it as a child process. The
 * constructor fixes the paths, Environment passes them to the child through variables, and the run
 * and start methods differ in who waits, where stdout goes and what launches the program. Results
 * come back through files: the board file, the trace and the children's output. Tests with a child
 * still running use WaitUntil with TryBoard or WaitsForTheBoard to meet it at a known point.
 */
#include "sim_board_fixture.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "board/port_access.h"

namespace ctltest {

SimBoardFixture::SimBoardFixture() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarnwick-ctl-test-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern);
    }
    folder_ = pattern;
    board_file_ = folder_ / "board";
    trace_file_ = folder_ / "trace";
    profile_file_ = folder_ / "board.conf";
    socket_folder_ = folder_ / "run";
    WriteProfile("");
}

SimBoardFixture::~SimBoardFixture() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(folder_, ignored);
}

void SimBoardFixture::WriteProfile(const std::string& text) const {
    std::ofstream(profile_file_, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> SimBoardFixture::Environment(bool traced) const {
    std::vector<std::string> environment = {"LPTIO_DRIVER=sim",
                                            "LPTIO_SIM_FILE=" + board_file_.string(),
                                            "TARNWICK_BOARD_CONFIG=" + profile_file_.string(),
                                            "TARNWICK_SOCKET_DIR=" + socket_folder_.string()};
    if (traced) {
        environment.push_back("LPTIO_TRACE=" + trace_file_.string());
    }
    return environment;
}

namespace {

std::vector<std::string> CtlArgv(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {TARNWICK_CTL_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

}  // namespace

Finished SimBoardFixture::Run(const std::vector<std::string>& words, bool traced) {
    // The temporary child lives to the end of the full expression, so Wait has returned before it
    // is destroyed.
    return ChildProcess(CtlArgv(words), Environment(traced), NextOutputStem()).Wait();
}

Finished SimBoardFixture::RunWritingTo(int stdout_fd, const std::vector<std::string>& words) {
    return ChildProcess(CtlArgv(words), Environment(), NextOutputStem(), stdout_fd).Wait();
}

Finished SimBoardFixture::RunLaunchedBy(const std::vector<std::string>& launcher,
                                        const std::vector<std::string>& words) {
    // The launcher becomes the program, and ctl's path and words its last arguments: {"setpriv",
    // "--"} with {"on", "3"} runs setpriv -- CTL on 3.
    std::vector<std::string> argv = launcher;
    const std::vector<std::string> ctl = CtlArgv(words);
    argv.insert(argv.end(), ctl.begin(), ctl.end());
    return ChildProcess(argv, Environment(true), NextOutputStem()).Wait();
}

std::unique_ptr<ChildProcess> SimBoardFixture::Start(const std::vector<std::string>& words,
                                                     bool traced) {
    return std::make_unique<ChildProcess>(CtlArgv(words), Environment(traced), NextOutputStem());
}

std::unique_ptr<ChildProcess> SimBoardFixture::StartWritingTo(
    int stdout_fd, const std::vector<std::string>& words) {
    return std::make_unique<ChildProcess>(CtlArgv(words), Environment(), NextOutputStem(),
                                          stdout_fd);
}

lptio::BoardFileContent SimBoardFixture::Board() const {
    const lptio::ParsedBoardFile parsed = lptio::ParseBoardFile(ReadFile(board_file_));
    // Not fatal, since an ASSERT cannot return from a function with a result; the caller goes on
    // with whatever content the parser gave.
    EXPECT_EQ(parsed.error, "") << board_file_;
    return parsed.content;
}

std::optional<lptio::BoardFileContent> SimBoardFixture::TryBoard() const {
    lptio::ParsedBoardFile parsed = lptio::ParseBoardFile(ReadFile(board_file_));
    if (!parsed.error.empty()) {
        return std::nullopt;
    }
    return parsed.content;
}

// Relies on the ports of a board file standing in the order of kStandardPortAddresses. An address
// not listed there gives an index one past the last base, which at() checks against the ports
// instead of reading blindly.
lptio::SimulatedPort SimBoardFixture::Port(std::int32_t base) const {
    const auto& bases = board::kStandardPortAddresses;
    const auto index = std::find(bases.begin(), bases.end(), base) - bases.begin();
    return Board().ports.at(static_cast<std::size_t>(index));
}

bool SimBoardFixture::WaitsForTheBoard(pid_t pid) const {
    struct stat status {};
    if (stat(board_file_.c_str(), &status) != 0) {
        return false;
    }
    // "<device major>:<minor>:<inode>", as the kernel names a locked file.
    char file[64];
    // Device numbers are hex with at least two digits, the inode is decimal: device 8:1 with inode
    // 1234 gives "08:01:1234". Any other format would never match.
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    // A waiter's line: "1: -> FLOCK  ADVISORY  WRITE <pid> <file> 0 EOF".
    std::istringstream locks(ReadFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string id, arrow, kind, mode, access, holder, locked;
        // The line of a lock's holder has no arrow, so its second word is FLOCK and it drops out.
        // In a waiter's line the word read into `holder` is the waiting process.
        if (words >> id >> arrow >> kind >> mode >> access >> holder >> locked && arrow == "->" &&
            kind == "FLOCK" && holder == std::to_string(pid) && locked == file) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> SimBoardFixture::TraceAccesses() const {
    std::vector<std::string> accesses;
    std::istringstream lines(ReadFile(trace_file_));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        // Cuts the first word, the time; a line without a blank is kept whole, so that it shows up
        // in a comparison.
        accesses.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return accesses;
}

// FAIL returns from this function only, so a caller that cannot go on must check HasFatalFailure.
// The condition is tried before the clock, and the steady clock ignores changes to the system
// time.
void SimBoardFixture::WaitUntil(const std::function<bool()>& condition,
                                const std::string& what) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            FAIL() << "gave up waiting until " << what;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::filesystem::path SimBoardFixture::NextOutputStem() {
    // The counter goes up with each child, ctl or service, so no child overwrites the output of an
    // earlier one in the same test.
    return folder_ / ("ctl-" + std::to_string(runs_++));
}

}  // namespace ctltest
