/*
 * Starts a program with posix_spawn in the test's own environment plus overrides, and signals and
 * reaps it. The exit status links the methods: it stays empty until WaitForExit has reaped the
 * child, and while it is empty the child's pid is still reserved, so Signal and the destructor may
 * use it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace mqtttest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& environment,
                           const std::string& output_path) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        // An entry without an equals sign is kept whole as the name, with an empty value.
        merged[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        merged[name] = value;
    }
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : merged) {
        env_texts.push_back(name + "=" + value);
    }
    std::vector<char*> env_pointers;
    // The pointers lead into env_texts, so that vector must be complete before the first one is
    // taken and must outlive the spawn.
    for (std::string& text : env_texts) {
        env_pointers.push_back(text.data());
    }
    env_pointers.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (std::string& arg : args) {
        arg_pointers.push_back(arg.data());
    }
    arg_pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Standard error is duplicated from descriptor 1, so this has to follow the open of the output
    // file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn takes argv[0] as a path and does not search PATH; it returns the error number
    // instead of setting errno.
    const int error = posix_spawn(&pid_, arg_pointers[0], &actions, nullptr, arg_pointers.data(),
                                  env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    if (!status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::Signal(int signal) const {
    // Once the child is reaped the system may give its pid to another process, which a late signal
    // would hit.
    if (!status_) {
        kill(pid_, signal);
    }
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    Eventually(
        [&] {
            int status = 0;
            // With WNOHANG waitpid returns 0 while the child runs. A reaped child is not waited
            // for again, so later calls return the stored status.
            if (!status_ && waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            return status_.has_value();
        },
        timeout);
    return status_;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace mqtttest
