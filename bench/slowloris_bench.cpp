#include "bench/slowloris_bench.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/benched_service.h"
#include "bench/loopback_port.h"
#include "bench/steady_now.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kStepTimeout{10};
constexpr std::chrono::seconds kDribbleEvery{2};
// How long a turn of the fresh client's wait may last before the slow ones
// are looked at again.
constexpr std::chrono::milliseconds kTurn{50};
const char* const kFreshSource = "127.0.0.2";

// A non-blocking TCP socket to 127.0.0.1:`port`, bound to `source` when one
// is given; the connect may still be under way. -1 when none could be made.
int Connect(int port, const char* source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (source != nullptr) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    const sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends what it can of `bytes` without waiting; false once the peer is gone.
bool SendSome(int fd, const std::string& bytes) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN;
}

// The slow connections: each a request begun and never finished.
class Slowloris {
public:
    Slowloris(int port, int connections) {
        for (int i = 0; i < connections; ++i) {
            if (const int fd = Connect(port, nullptr); fd >= 0) {
                fds_.push_back(fd);
            }
        }
        AwaitConnected();
        next_dribble_ = Clock::now();
    }
    ~Slowloris() {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    Slowloris(const Slowloris&) = delete;
    Slowloris& operator=(const Slowloris&) = delete;

    // Sends each its next line once it is due; the first is the request line.
    void Dribble() {
        if (Clock::now() < next_dribble_) {
            return;
        }
        const std::string line = lines_ == 0 ? "GET /api/v1/status HTTP/1.1\r\n"
                                             : "X-Slow-" + std::to_string(lines_) + ": 1\r\n";
        for (int& fd : fds_) {
            if (fd >= 0 && !SendSome(fd, line)) {
                ::close(fd);
                fd = -1;
            }
        }
        ++lines_;
        next_dribble_ += kDribbleEvery;
    }

    // Whether each has had its request line and one header line.
    bool DribbledOnce() const { return lines_ >= 2; }
    Clock::time_point NextDribble() const { return next_dribble_; }

    // How many the service has not closed: a closed one reads as the end.
    int HeldOpen() {
        int open = 0;
        for (int& fd : fds_) {
            char byte = 0;
            if (fd < 0) {
                continue;
            }
            const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ::close(fd);
                fd = -1;
            } else {
                ++open;
            }
        }
        return open;
    }

private:
    // Until each connect is through (or failed), so that no request line is
    // sent on a socket still connecting, and lost.
    void AwaitConnected() {
        const auto deadline = Clock::now() + kStepTimeout;
        for (const int fd : fds_) {
            pollfd wanted{fd, POLLOUT, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            ::poll(&wanted, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        }
    }

    std::vector<int> fds_;
    int lines_ = 0;
    Clock::time_point next_dribble_;
};

// What one connection of the fresh client got.
enum class Exchange { kAnswered, kRefused, kTimedOut };

// Sends `request` on the connecting socket `fd` and reads up to the head of
// the answer, dribbling the slow connections meanwhile.
Exchange Ask(int fd, const std::string& request, Slowloris& slow, Clock::time_point deadline) {
    std::size_t sent = 0;
    std::string answer;
    while (Clock::now() < deadline) {
        slow.Dribble();
        pollfd wanted{fd, static_cast<short>(POLLIN | (sent < request.size() ? POLLOUT : 0)), 0};
        const auto turn = std::min(
            {std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
             std::chrono::duration_cast<std::chrono::milliseconds>(slow.NextDribble() -
                                                                   Clock::now()),
             std::chrono::milliseconds(kTurn)});
        if (::poll(&wanted, 1, static_cast<int>(std::max<long>(turn.count(), 0))) <= 0) {
            continue;
        }
        if ((wanted.revents & POLLOUT) != 0 && sent < request.size()) {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) {
                return Exchange::kRefused;
            }
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        if ((wanted.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                return Exchange::kRefused;
            }
            answer.append(chunk, n > 0 ? static_cast<std::size_t>(n) : 0);
        }
        if (answer.find("\r\n\r\n") != std::string::npos) {
            return answer.compare(0, 12, "HTTP/1.1 200") == 0 ? Exchange::kAnswered
                                                              : Exchange::kRefused;
        }
    }
    return Exchange::kTimedOut;
}

// The milliseconds from the fresh client's first connect to the head of a
// 200, or nothing when `deadline` passes first. A connection closed or
// refused without one is made again at once, as a browser would.
std::optional<double> FreshAnswer(int port, Slowloris& slow, Clock::time_point deadline) {
    const std::int64_t started_ns = SteadyNowNs();
    const std::string request =
        "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nConnection: close\r\n\r\n";
    for (;;) {
        const int fd = Connect(port, kFreshSource);
        if (fd < 0) {
            throw std::runtime_error(std::string("cannot connect from ") + kFreshSource);
        }
        const Exchange got = Ask(fd, request, slow, deadline);
        ::close(fd);
        if (got == Exchange::kAnswered) {
            return static_cast<double>(SteadyNowNs() - started_ns) / 1e6;
        }
        if (got == Exchange::kTimedOut) {
            return std::nullopt;
        }
    }
}

SlowlorisFigures Measure(const std::string& service, int connections, std::chrono::seconds cap) {
    const int port = FreeLoopbackPort();
    BenchedService benched(service, {"--http-listen", "127.0.0.1:" + std::to_string(port)});
    benched.Process().AwaitLine("serving HTTP", kStepTimeout);
    Slowloris slow(port, connections);
    while (!slow.DribbledOnce()) {
        slow.Dribble();
        std::this_thread::sleep_until(slow.NextDribble());
    }
    const int held_open = slow.HeldOpen();
    const auto started = Clock::now();
    const std::optional<double> answered = FreshAnswer(port, slow, started + cap);
    if (answered) {
        return {connections, held_open, {*answered, false}};
    }
    return {connections,
            held_open,
            {std::chrono::duration<double, std::milli>(Clock::now() - started).count(), true}};
}

}  // namespace

SideBySide<SlowlorisFigures> MeasureSlowloris(const std::string& tarnwick,
                                              const std::string& baseline, int connections,
                                              std::chrono::seconds cap) {
    // One after the other, so that neither service's slow connections take
    // descriptors or loopback ports from the other's.
    SlowlorisFigures ours = Measure(tarnwick, connections, cap);
    SlowlorisFigures theirs = Measure(baseline, connections, cap);
    return {ours, theirs};
}

}  // namespace bench
