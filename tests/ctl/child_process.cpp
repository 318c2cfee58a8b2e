/*
 * Starts a program for a test, gathers its output through files and reports how it ended. The
 * constructor spawns the process, Signal may reach it while it runs, and Wait reaps it once and
 * reads the files back. pid_ carries the state between them: it is positive while there is a
 * process to reap and -1 afterwards, which tells the destructor whether to kill.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace ctltest {
namespace {

// The pointers lead into the strings of `texts`, which must outlive them unchanged. The null at
// the end is how posix_spawn finds the end of a list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& output_stem, int stdout_fd)
    : out_path_(output_stem.string() + ".out"), err_path_(output_stem.string() + ".err") {
    // posix_spawn takes pointers to non-const characters, so it is given copies.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> envp = environment;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty stdin the child cannot wait for input from the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
        // In this case no .out file is written here, and the caller reads the output from its own
        // descriptor.
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t every_signal;
    sigfillset(&every_signal);
    posix_spawnattr_setsigdefault(&attributes, &every_signal);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The two signal sets above take effect only with these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // The path is used as it is, without a search through PATH. The error is the return value, not
    // errno.
    const int error = posix_spawn(&pid_, arguments[0].c_str(), &actions, &attributes,
                                  Pointers(arguments).data(), Pointers(envp).data());
    // Both are released before the check, so the throw leaks neither.
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "posix_spawn " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    // The guard matters: kill with -1 would signal every process the test may signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // A killed child stays a zombie until it is waited for.
        waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::Signal(int signal) const {
    kill(pid_, signal);
}

Finished ChildProcess::Wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) {
        throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    // Once reaped, the number may belong to another process, so the destructor must no longer see
    // it.
    pid_ = -1;
    Finished finished;
    if (WIFEXITED(status)) {
        finished.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        finished.killed_by = WTERMSIG(status);
    }
    finished.out = ReadFile(out_path_);
    finished.err = ReadFile(err_path_);
    return finished;
}

std::string ReadFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as empty text, not as an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace ctltest
