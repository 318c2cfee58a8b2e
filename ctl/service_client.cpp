/*
 * Connects to the control socket of the service, sends it request lines and hands back its answers
 * and events one parsed line at a time. Received bytes gather in a buffer that outlives each call,
 * since one read may bring half a line or several. Failures come back as messages for the user,
 * and a service that is absent is told apart from one that cannot be reached.
 */
#include "ctl/service_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "protocol/service_probe.h"

namespace ctl {
namespace {

std::string Hangs(const std::string& path) {
    return "tarnwickd did not answer in time on its control socket " + path +
           ": it seems to hang. A command still waiting for its turn there is dropped as "
           "tarnwick-ctl hangs up. See its log (journalctl -u tarnwickd), or restart it (sudo "
           "systemctl restart tarnwickd).";
}

std::string OpenFailure(const protocol::ServiceConnection& service) {
    const std::string head = "Cannot connect to tarnwickd's control socket " + service.path + ": " +
                             std::strerror(service.error) + ". ";
    switch (service.error) {
        case EACCES:
        case EPERM:
            return head +
                   "The service lets the lp group in: add your user to it (sudo usermod -aG lp "
                   "$USER), then log out and in again.";
        // Connecting to a Unix socket gives EAGAIN when its backlog is full: something listens
        // there but does not take the connection.
        case EAGAIN:
            return Hangs(service.path);
        default:
            return head + "Check the folder (TARNWICK_SOCKET_DIR, default /run/tarnwick).";
    }
}

}  // namespace

// Sets one of the three outcomes. A missing socket file (ENOENT) or one nobody listens on
// (ECONNREFUSED) is no error here, so the caller can tell that nothing serves the port.
ServiceClient::Opened ServiceClient::Open(std::int32_t port_address) {
    const protocol::ServiceConnection service =
        protocol::ConnectToService(port_address, kServiceAnswerLimit);
    Opened opened;
    if (service.fd >= 0) {
        // The constructor is private, hence no make_unique; from here the client owns the
        // descriptor and closes it.
        opened.client.reset(new ServiceClient(service.fd, service.path));
    } else if (service.error == ENOENT || service.error == ECONNREFUSED) {
        opened.no_service = true;
    } else {
        opened.error = OpenFailure(service);
    }
    return opened;
}

ServiceClient::ServiceClient(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

ServiceClient::~ServiceClient() {
    ::close(fd_);
}

// Loops because send may take part of the line: if 60 of 100 bytes went out, the other 40 are sent
// next. After an error, part of the request may already have gone.
std::string ServiceClient::Send(std::string_view line) {
    while (!line.empty()) {
        // MSG_NOSIGNAL: a service that went away is an error to report, not
        // a SIGPIPE.
        const ssize_t sent = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // The service is not reading what was sent, so this counts as a hang and is not tried
        // again.
        if (sent < 0 && errno == EAGAIN) {
            return Hangs(path_);
        }
        if (sent < 0) {
            return "Cannot send the request to tarnwickd on " + path_ + ": " +
                   std::strerror(errno) + "; it may have stopped (journalctl -u tarnwickd).";
        }
        line.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// Returns the line without its newline and keeps the rest: "a\nb" gives "a" and leaves "b" until
// its own newline arrives.
std::optional<std::string> ServiceClient::TakeLine() {
    const std::size_t end = buffered_.find('\n');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string line = buffered_.substr(0, end);
    buffered_.erase(0, end + 1);
    return line;
}

// Lines already buffered are returned before the deadline or the signal is looked at, so several
// lines from one read come out over successive calls without a poll.
ServiceClient::Received ServiceClient::Next(std::optional<Clock::time_point> deadline,
                                            int signal_fd) {
    const auto failed = [](std::string error) {
        return Received{Received::Kind::kFailed, {}, std::move(error)};
    };
    for (;;) {
        while (const std::optional<std::string> line = TakeLine()) {
            if (std::optional<protocol::ServiceLine> parsed = protocol::ParseServiceLine(*line)) {
                return {Received::Kind::kLine, std::move(*parsed), {}};
            }
        }
        // All whole lines have been taken out by now, so the buffer holds a single unfinished one.
        // The limit keeps it from growing without end.
        if (buffered_.size() >= kLongestServiceLine) {
            return failed("tarnwickd sent a line longer than " +
                          std::to_string(kLongestServiceLine) + " bytes on " + path_ +
                          ", which is none of its protocol.");
        }
        int timeout_ms = -1;
        if (deadline) {
            // Worked out anew each round, so that skipped lines and interrupted polls do not
            // extend the wait. Rounding up turns the last 0.4 ms into 1; rounding down would give
            // 0 and time out early.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                return {Received::Kind::kTimedOut, {}, Hangs(path_)};
            }
            timeout_ms = static_cast<int>(left);
        }
        std::array<pollfd, 2> ready = {{{fd_, POLLIN, 0}, {signal_fd, POLLIN, 0}}};
        const nfds_t count = signal_fd >= 0 ? 2 : 1;
        const int polled = ::poll(ready.data(), count, timeout_ms);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            return failed(std::string("poll: ") + std::strerror(errno));
        }
        // The signal wins when both are ready; the service's bytes stay in the socket for a later
        // call.
        if (count == 2 && (ready[1].revents & POLLIN) != 0) {
            return {Received::Kind::kSignal, {}, {}};
        }
        // The poll ran out of time; the deadline test at the top of the loop reports it.
        if (ready[0].revents == 0) {
            continue;
        }
        std::array<char, 65536> chunk;
        const ssize_t got = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes is an orderly close, and a reset also means the other end has gone. An
        // unfinished line still in the buffer is not returned.
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            return {Received::Kind::kClosed,
                    {},
                    "tarnwickd closed its control socket " + path_ +
                        " before it answered: it has stopped or restarted (journalctl -u "
                        "tarnwickd)."};
        }
        if (got < 0) {
            return failed("Cannot read from tarnwickd's control socket " + path_ + ": " +
                          std::strerror(errno) + ".");
        }
        buffered_.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace ctl
