/*
 * Runs a program as a child process and reports its end the way a shell does. StartChild blocks on
 * a pipe until the exec has either succeeded, which closes the pipe, or sent its errno, so the
 * caller learns at once whether the program runs. A started child must later be collected through
 * ReapChild; one that could not run is already reaped.
 */
#include "ctl/child_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ctl {

StartedChild StartChild(const std::vector<std::string>& program, const sigset_t& mask) {
    std::vector<char*> argv;
    for (const std::string& word : program) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    // execvp needs the closing null pointer.
    argv.push_back(nullptr);
    // Closed by a successful exec: a child that writes to it could not run.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return {-1, errno};
    }
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return {-1, error};
    }
    if (pid == 0) {
        // ctl ignores SIGPIPE for itself; a program in a pipeline wants it.
        signal(SIGPIPE, SIG_DFL);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        execvp(argv[0], argv.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = write(report[1], &error, sizeof error);
        // Unlike exit, _exit does not run the exit handlers or flush the stdio buffers copied from
        // the parent.
        _exit(CannotRunStatus(error));
    }
    // While the parent held its own write end, the read below would never see end of file after a
    // successful exec.
    close(report[1]);
    int error = 0;
    ssize_t got = 0;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got != static_cast<ssize_t>(sizeof error)) {
        return {pid, 0};
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, error};
}

std::optional<int> ReapChild(pid_t pid) {
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // With WNOHANG waitpid gives 0 while the child still runs.
    if (reaped != pid) {
        return std::nullopt;
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

int CannotRunStatus(int error) {
    return error == ENOENT ? 127 : 126;
}

}  // namespace ctl
