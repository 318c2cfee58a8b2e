#pragma once

// A client of the control socket in a child process whose credentials are
// no root's: uid and gid 65534, and one supplementary group, as a user in
// the lp group connects. The test's loop serves it meanwhile.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sockettest {

inline constexpr uid_t kNobody = 65534;
// Its /proc/PID/comm, as the door reads it for the history.
inline constexpr const char* kPeerProgram = "operator-peer";

class PeerChild {
public:
    // Sends each of `requests` (whole lines) in turn to the socket at `path`,
    // each once the answer to the one before has come, then exits.
    PeerChild(const std::string& path, gid_t group, const std::vector<std::string>& requests) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ends[0]);
            Serve(ends[1], path, group, requests);
        }
        close(ends[1]);
        answers_fd_ = ends[0];
        fcntl(answers_fd_, F_SETFL, O_NONBLOCK);
    }
    ~PeerChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (answers_fd_ >= 0) {
            close(answers_fd_);
        }
    }
    PeerChild(const PeerChild&) = delete;
    PeerChild& operator=(const PeerChild&) = delete;

    pid_t Pid() const { return pid_; }

    // The answers it has read so far; a line {"child":...} says where it failed.
    const std::vector<nlohmann::json>& Answers() {
        char chunk[4096];
        ssize_t got = 0;
        while ((got = read(answers_fd_, chunk, sizeof chunk)) > 0) {
            input_.append(chunk, static_cast<std::size_t>(got));
        }
        for (std::size_t end; (end = input_.find('\n')) != std::string::npos;) {
            answers_.push_back(nlohmann::json::parse(input_.substr(0, end)));
            input_.erase(0, end + 1);
        }
        return answers_;
    }

private:
    [[noreturn]] static void Fail(int out, const char* step) {
        const std::string line =
            std::string(R"({"child":")") + step + " failed: " + std::strerror(errno) + "\"}\n";
        (void)!write(out, line.data(), line.size());
        _exit(1);
    }

    [[noreturn]] static void Serve(int out, const std::string& path, gid_t group,
                                   const std::vector<std::string>& requests) {
        if (setgroups(1, &group) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            Fail(out, "dropping root");
        }
        prctl(PR_SET_NAME, kPeerProgram);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            Fail(out, "connect");
        }
        for (const std::string& request : requests) {
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size())) {
                Fail(out, "send");
            }
            std::string line;
            char c = 0;
            while (line.empty() || line.back() != '\n') {
                if (recv(fd, &c, 1, 0) != 1) {
                    Fail(out, "recv");
                }
                line += c;
            }
            if (write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                Fail(out, "write");
            }
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int answers_fd_ = -1;
    std::string input_;
    std::vector<nlohmann::json> answers_;
};

}  // namespace sockettest
