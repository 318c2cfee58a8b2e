#include "common/termination_signals.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Set = common::TerminationSignals::Set;

bool Readable(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

std::string SignalName(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        return "SIGRT" + std::to_string(signal);
    }
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(signal);
}

// How a forked child ended: its exit code, or the signal that killed it.
struct ChildEnd {
    bool exited = false;
    int code = -1;
    int killed_by = 0;
};

// Runs `body` in a forked child that says "ready" on a pipe before its
// `body` blocks, then runs `parent` with the child's pid and waits for it.
ChildEnd RunChild(const std::function<int(int ready_fd)>& body,
                  const std::function<void(pid_t)>& parent) {
    int ready[2];
    if (pipe(ready) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        _exit(body(ready[1]));
    }
    close(ready[1]);
    char byte = 0;
    const bool said_ready = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    EXPECT_TRUE(said_ready) << "the child ended before it was ready";
    if (said_ready) {
        parent(child);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    ChildEnd end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

void SayReady(int ready_fd) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(ready_fd, &byte, 1);
    close(ready_fd);
}

std::string ReadProc(pid_t pid, const char* file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The state letter of /proc/<pid>/stat: 'S' asleep, 'Z' ended, ...
char State(pid_t pid) {
    const std::string stat = ReadProc(pid, "stat");
    const std::size_t end_of_name = stat.rfind(") ");
    return end_of_name == std::string::npos ? '?' : stat[end_of_name + 2];
}

bool Ended(pid_t pid) {
    return State(pid) == 'Z';
}

// Whether `pid` sleeps inside the system call `number`, on `fd` when given
// (the first argument, as /proc/<pid>/syscall shows it while it blocks).
bool BlockedIn(pid_t pid, long number, int fd = -1) {
    std::istringstream call(ReadProc(pid, "syscall"));
    long blocked_in = -1;
    std::string first_argument;
    if (!(call >> blocked_in >> first_argument) || State(pid) != 'S') {
        return false;
    }
    return blocked_in == number && (fd < 0 || std::stol(first_argument, nullptr, 16) == fd);
}

bool BlockedInPoll(pid_t pid) {
#ifdef SYS_poll
    if (BlockedIn(pid, SYS_poll)) {
        return true;
    }
#endif
    return BlockedIn(pid, SYS_ppoll);
}

// Whether `signal` was sent to `pid` and is not yet delivered.
bool Pending(pid_t pid, int signal) {
    std::istringstream status(ReadProc(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
            const std::uint64_t set = std::stoull(line.substr(line.find('\t') + 1), nullptr, 16);
            if ((set >> (signal - 1) & 1) != 0) {
                return true;
            }
        }
    }
    return false;
}

// The child's states last until the parent acts, so polling finds them;
// the limit only keeps a broken build from hanging the suite.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct SignalCase {
    Set set;
    int signal;
    bool caught;
};

std::ostream& operator<<(std::ostream& out, const SignalCase& c) {
    return out << (c.set == Set::kEveryEnding ? "every ending " : "stop requests ")
               << SignalName(c.signal);
}

class SignalOfASet : public testing::TestWithParam<SignalCase> {};

// In a child, so that a signal the set leaves alone ends only the child.
TEST_P(SignalOfASet, IsCaughtAndReportedOrLeftToItsDefault) {
    const SignalCase c = GetParam();
    const ChildEnd end = RunChild(
        [&c](int ready_fd) {
            // The faults and SIGQUIT would dump a core by default.
            const rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            prctl(PR_SET_DUMPABLE, 0);
            // A sanitizer runtime handles the faults itself; start from the
            // kernel's default, which the set must leave in place.
            std::signal(c.signal, SIG_DFL);
            common::TerminationSignals signals(c.set);
            SayReady(ready_fd);
            if (signals.Received() || Readable(signals.ReadyFd())) {
                return 101;
            }
            raise(c.signal);
            if (signals.Received() != c.signal || !Readable(signals.ReadyFd())) {
                return 102;
            }
            // It stays readable for whoever looks next.
            return Readable(signals.ReadyFd()) && signals.WaitFor(0ms) == c.signal ? 0 : 103;
        },
        [](pid_t) {});
    if (c.caught) {
        EXPECT_TRUE(end.exited) << "killed by " << SignalName(end.killed_by);
        EXPECT_EQ(end.code, 0) << "101: noted before it came, 102: not noted, 103: not kept";
    } else {
        EXPECT_EQ(end.killed_by, c.signal) << "exit code " << end.code;
    }
}

std::vector<SignalCase> SignalCases() {
    std::vector<SignalCase> cases;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        cases.push_back({Set::kStopRequests, signal, true});
    }
    // What the window and the bridge let end them as before.
    for (const int signal : {SIGQUIT, SIGUSR1, SIGALRM, SIGRTMIN}) {
        cases.push_back({Set::kStopRequests, signal, false});
    }
    for (const int signal :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
          SIGXFSZ, SIGIO, SIGSTKFLT, SIGPWR, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX - 1, SIGRTMAX}) {
        cases.push_back({Set::kEveryEnding, signal, true});
    }
    // A fault still ends the program as it would, and SIGPIPE is the
    // program's own to ignore.
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGPIPE}) {
        cases.push_back({Set::kEveryEnding, signal, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, SignalOfASet, testing::ValuesIn(SignalCases()),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.set == Set::kEveryEnding
                                                    ? "EveryEnding_"
                                                    : "StopRequests_") +
                                    SignalName(info.param.signal);
                         });

TEST(TerminationSignals, KeepsTheFirstSignal) {
    common::TerminationSignals signals;
    ASSERT_EQ(raise(SIGHUP), 0);
    ASSERT_EQ(raise(SIGINT), 0);
    EXPECT_EQ(signals.Received(), SIGHUP);
}

TEST(TerminationSignals, WaitRunsOutWithoutASignal) {
    common::TerminationSignals signals;
    EXPECT_EQ(signals.WaitFor(20ms), std::nullopt);
    EXPECT_EQ(signals.WaitFor(0ms), std::nullopt);
}

TEST(TerminationSignals, OtherSignalsDoNotEndTheWait) {
    // SIGALRM, handled by another part of the program, interrupts poll();
    // the wait must go on until ours.
    const ChildEnd end = RunChild(
        [](int ready_fd) {
            struct sigaction alarm_action = {};
            alarm_action.sa_handler = [](int) {};
            sigaction(SIGALRM, &alarm_action, nullptr);
            common::TerminationSignals signals;
            SayReady(ready_fd);
            const std::optional<int> got = signals.WaitFor(60s);
            return got ? *got : 100;
        },
        [](pid_t child) {
            ASSERT_TRUE(WaitUntil([&] { return BlockedInPoll(child); }));
            kill(child, SIGALRM);
            // Delivered, and the child waits again (or gave up the wait).
            ASSERT_TRUE(WaitUntil([&] {
                return !Pending(child, SIGALRM) && (BlockedInPoll(child) || Ended(child));
            }));
            kill(child, SIGTERM);
        });
    EXPECT_TRUE(end.exited) << "killed by " << SignalName(end.killed_by);
    EXPECT_EQ(end.code, SIGTERM) << "100: the wait ended without a signal of ours";
}

TEST(TerminationSignals, WaitEndsWhenAnotherProcessSendsOne) {
    const ChildEnd end = RunChild(
        [](int ready_fd) {
            common::TerminationSignals signals(Set::kEveryEnding);
            SayReady(ready_fd);
            const std::optional<int> got = signals.WaitFor(60s);
            return got ? *got : 100;
        },
        [](pid_t child) {
            ASSERT_TRUE(WaitUntil([&] { return BlockedInPoll(child); }));
            kill(child, SIGUSR1);
        });
    EXPECT_TRUE(end.exited) << "killed by " << SignalName(end.killed_by);
    EXPECT_EQ(end.code, SIGUSR1);
}

TEST(TerminationSignals, InterruptedSystemCallsGoOn) {
    // A child blocked in read(): the signal comes first, the data after it.
    // With SA_RESTART the read returns the data instead of failing with EINTR.
    int data[2];
    ASSERT_EQ(pipe(data), 0);
    const ChildEnd end = RunChild(
        [&data](int ready_fd) {
            close(data[1]);
            common::TerminationSignals signals;
            SayReady(ready_fd);
            char byte = 0;
            const ssize_t got = read(data[0], &byte, 1);
            if (got != 1) {
                return errno == EINTR ? 101 : 102;
            }
            return signals.Received() == SIGHUP && byte == 'x' ? 0 : 103;
        },
        [&data](pid_t child) {
            ASSERT_TRUE(WaitUntil([&] { return BlockedIn(child, SYS_read, data[0]); }));
            kill(child, SIGHUP);
            // Once delivered, the read was either restarted or failed.
            ASSERT_TRUE(WaitUntil([&] {
                return !Pending(child, SIGHUP) &&
                       (BlockedIn(child, SYS_read, data[0]) || Ended(child));
            }));
            [[maybe_unused]] const ssize_t written = write(data[1], "x", 1);
        });
    close(data[0]);
    close(data[1]);
    EXPECT_TRUE(end.exited) << "killed by " << SignalName(end.killed_by);
    EXPECT_EQ(end.code, 0) << "101: read failed with EINTR";
}

TEST(TerminationSignals, EndingRestoresTheDefaultDisposition) {
    const ChildEnd end = RunChild(
        [](int ready_fd) {
            { common::TerminationSignals signals; }
            SayReady(ready_fd);
            raise(SIGTERM);
            return 0;
        },
        [](pid_t) {});
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.killed_by, SIGTERM);
}

volatile std::sig_atomic_t hups_seen_by_the_earlier_handler = 0;

TEST(TerminationSignals, EndingRestoresAnEarlierHandler) {
    hups_seen_by_the_earlier_handler = 0;
    struct sigaction earlier = {};
    earlier.sa_handler = [](int) {
        hups_seen_by_the_earlier_handler = hups_seen_by_the_earlier_handler + 1;
    };
    struct sigaction before = {};
    ASSERT_EQ(sigaction(SIGHUP, &earlier, &before), 0);
    {
        common::TerminationSignals signals;
        raise(SIGHUP);
        EXPECT_EQ(signals.Received(), SIGHUP);
    }
    EXPECT_EQ(hups_seen_by_the_earlier_handler, 0);
    raise(SIGHUP);
    EXPECT_EQ(hups_seen_by_the_earlier_handler, 1);
    sigaction(SIGHUP, &before, nullptr);
}

extern "C" void EarlierHandler(int) {}

TEST(TerminationSignals, EndingGivesEverySignalBackItsEarlierHandler) {
    // As the port binder's SIGALRM handler, every signal has one of its own
    // beforehand; in a child, so that the faults' handlers go with it.
    const ChildEnd end = RunChild(
        [](int ready_fd) {
            struct sigaction earlier = {};
            earlier.sa_handler = EarlierHandler;
            sigemptyset(&earlier.sa_mask);
            std::vector<int> handled;
            for (int signal = 1; signal <= SIGRTMAX; ++signal) {
                // SIGKILL, SIGSTOP and the C library's own refuse.
                if (sigaction(signal, &earlier, nullptr) == 0) {
                    handled.push_back(signal);
                }
            }
            { common::TerminationSignals signals(Set::kEveryEnding); }
            SayReady(ready_fd);
            for (const int signal : handled) {
                struct sigaction now = {};
                sigaction(signal, nullptr, &now);
                if (now.sa_handler != EarlierHandler) {
                    return signal;
                }
            }
            return 0;
        },
        [](pid_t) {});
    EXPECT_TRUE(end.exited) << "killed by " << SignalName(end.killed_by);
    EXPECT_EQ(end.code, 0) << SignalName(end.code) << " lost its earlier handler";
}

TEST(TerminationSignals, OneInstanceAtATime) {
    {
        common::TerminationSignals first;
        EXPECT_THROW(common::TerminationSignals second(Set::kEveryEnding), std::logic_error);
        raise(SIGINT);
        EXPECT_EQ(first.Received(), SIGINT);
    }
    // A later instance starts afresh.
    common::TerminationSignals later;
    EXPECT_EQ(later.Received(), std::nullopt);
    EXPECT_FALSE(Readable(later.ReadyFd()));
    raise(SIGTERM);
    EXPECT_EQ(later.Received(), SIGTERM);
}

}  // namespace
