/*
 * Starts the real program with a standard output that cannot be written to, and checks its exit
 * status and its message. RunWithStdout does the spawning, waits for the end and collects standard
 * error; the test gives it first a full device and then a pipe without a reader.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process.h"

// POSIX leaves this declaration to the program; the child is given the test's own environment.
extern char** environ;

namespace {

// Runs tarnwickd with `option`, its standard output on `stdout_fd` and
// its standard error in a file; returns the exit status and what it said.
struct Ended {
    // The exit code, or 128 plus the signal's number if a signal ended the program.
    int status = -1;
    std::string err;
};

Ended RunWithStdout(const char* option, int stdout_fd) {
    char err_template[] = "/tmp/tarnwickd-err-XXXXXX";
    const int err_fd = mkstemp(err_template);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the child keeps its standard output although the
    // descriptor passed in is closed at exec.
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    // The runner may ignore SIGPIPE; the program must cope with its default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without this flag the set of signals above is ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {TARNWICKD_BINARY, option, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, TARNWICKD_BINARY, &actions, &attributes,
                          const_cast<char* const*>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    Ended ended;
    int status = 0;
    // Only after the program has ended is its standard error complete in the file.
    waitpid(pid, &status, 0);
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ended.err = mqtttest::ReadFile(err_template);
    close(err_fd);
    unlink(err_template);
    return ended;
}

TEST(ProgramOutput, HelpAndVersionThatCannotBeWrittenExitOneWithAMessage) {
    for (const char* option : {"--help", "--version"}) {
        // Opening /dev/full succeeds, but each write to it fails with ENOSPC.
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        const Ended into_full = RunWithStdout(option, full);
        close(full);
        EXPECT_EQ(into_full.status, 1) << option;
        EXPECT_EQ(into_full.err,
                  "tarnwickd: cannot write to standard output: No space left on "
                  "device\n")
            << option;

        int pipe_fds[2];
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        close(pipe_fds[0]);  // the reader has gone before the program writes
        const Ended into_closed_pipe = RunWithStdout(option, pipe_fds[1]);
        close(pipe_fds[1]);
        // Death by SIGPIPE, signal 13, would show here as 141.
        EXPECT_EQ(into_closed_pipe.status, 1) << option << " (not killed by SIGPIPE)";
        EXPECT_EQ(into_closed_pipe.err,
                  "tarnwickd: cannot write to standard output: Broken "
                  "pipe\n")
            << option;
    }
}

}  // namespace
