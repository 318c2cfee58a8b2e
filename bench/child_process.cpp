/*
 * Starts a child process with its output on a pipe, reads that pipe up to a deadline and collects
 * the exit status. ReadUntilLine and ReadUntilEnd both draw on ReadSome, which appends to a string
 * the caller keeps, and Stop ends in Wait. They share pid_ and output_fd_: a positive pid_ means
 * the child is still to be reaped, and the destructor then kills it.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace bench {

namespace {

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// An overridden name is dropped from the inherited entries rather than listed twice, since a
// lookup might find the old value first.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = NameOf(*entry);
        const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                            [&](const auto& o) { return NameOf(o) == name; });
        if (!overridden) {
            merged.emplace_back(*entry);
        }
    }
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

// The pointers refer into `strings`, which must stay alive and unchanged while they are used. The
// null one ends the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool HasLineStarting(const std::string& output, const std::string& prefix) {
    for (std::size_t start = 0; start < output.size();) {
        const std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            return false;  // a line counts once it is complete
        }
        if (output.compare(start, prefix.size(), prefix) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment, Stderr stderr_mode) {
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of children started later, which would otherwise hold the
    // pipe open. The dup2 copies made for this child do not carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (stderr_mode == Stderr::kWithOutput) {
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> args = argv;
    std::vector<std::string> env = MergedEnvironment(environment);
    auto arg_pointers = Pointers(args);
    auto env_pointers = Pointers(env);
    const int error = ::posix_spawnp(&pid_, args.front().c_str(), &actions, nullptr,
                                     arg_pointers.data(), env_pointers.data());
    // The parent's write end is closed right after this: while it is open, reading would never
    // come to an end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // posix_spawnp returns its error instead of setting errno. The read end is closed here because
    // the destructor does not run for a constructor that throws.
    if (error != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + args.front() + ": " + std::strerror(error));
    }
    output_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_fd_ >= 0) {
        ::close(output_fd_);
    }
}

ChildProcess::ReadResult ChildProcess::ReadSome(std::string& output,
                                                std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return ReadResult::kTimeout;
        }
        pollfd wanted{output_fd_, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
        // The time left is worked out again on each pass, so signals do not stretch the deadline.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return ReadResult::kTimeout;
        }
        char buffer[4096];
        const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 means that the last write end is closed, which comes later than the child's exit if a
        // process it started still holds the output.
        if (got <= 0) {
            return ReadResult::kEnd;
        }
        output.append(buffer, static_cast<std::size_t>(got));
        return ReadResult::kData;
    }
}

// Text already in `output` counts too, and then nothing is read. False stands for the end of the
// output as much as for the deadline.
bool ChildProcess::ReadUntilLine(std::string& output, const std::string& prefix,
                                 std::chrono::steady_clock::time_point deadline) {
    while (!HasLineStarting(output, prefix)) {
        if (ReadSome(output, deadline) != ReadResult::kData) {
            return false;
        }
    }
    return true;
}

bool ChildProcess::ReadUntilEnd(std::string& output,
                                std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        switch (ReadSome(output, deadline)) {
            case ReadResult::kData:
                break;
            case ReadResult::kEnd:
                return true;
            case ReadResult::kTimeout:
                return false;
        }
    }
}

int ChildProcess::Wait(rusage& usage) {
    int status = 0;
    while (::wait4(pid_, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
        }
    }
    // Once reaped, the number may go to another process; -1 keeps the destructor from killing that
    // one.
    pid_ = -1;
    return status;
}

// Call it only while the child has not been waited for: Wait leaves -1 in pid_, which kill reads
// as every process it may signal.
void ChildProcess::Stop() {
    ::kill(pid_, SIGTERM);
    rusage ignored{};
    Wait(ignored);
}

}  // namespace bench
