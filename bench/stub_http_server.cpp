/*
 * Answers HTTP requests on a loopback port with an empty 204 after a set delay, for any number of
 * connections on one thread. The constructor opens the listening socket and a stop pipe before
 * starting the thread, and the destructor writes to that pipe and joins. In between, Serve gathers
 * bytes per client, counts whole requests as owed answers, and sleeps until the next event or the
 * earliest due answer.
 */
#include "bench/stub_http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/loopback_port.h"

namespace bench {

namespace {

constexpr int kBacklog = 16;
// Parsing of a length stops once the value reaches this, so a long run of digits cannot overflow
// it.
constexpr std::size_t kLongestBody = 1 << 20;
const char* const kAnswer = "HTTP/1.1 204 No Content\r\n\r\n";

// The body's length from a request's head, 0 without a Content-Length.
std::size_t BodyLength(const std::string& head) {
    // Header names are case-insensitive, so the search runs on a lower-cased copy.
    std::string lower = head;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The leading line break ties the match to the start of a header line, not the middle of
    // another header's name or value.
    const std::string key = "\r\ncontent-length:";
    std::size_t at = lower.find(key);
    if (at == std::string::npos) {
        return 0;
    }
    at = lower.find_first_not_of(' ', at + key.size());
    std::size_t length = 0;
    // A client's bytes, not to be trusted with an exception in this thread.
    for (; at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at])) &&
           length < kLongestBody;
         ++at) {
        length = length * 10 + static_cast<std::size_t>(lower[at] - '0');
    }
    return length;
}

// Takes every whole request out of `buffer`; returns how many there were.
int WholeRequests(std::string& buffer) {
    int requests = 0;
    for (;;) {
        const std::size_t end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) {
            return requests;
        }
        // The 4 is the blank line's "\r\n\r\n": a head ending at 40 with a 5-byte body makes 49
        // bytes.
        const std::size_t length = end + 4 + BodyLength(buffer.substr(0, end));
        // The head is in but its body is not: everything stays in the buffer and is parsed again
        // when more arrives.
        if (buffer.size() < length) {
            return requests;
        }
        buffer.erase(0, length);
        ++requests;
    }
}

}  // namespace

StubHttpServer::StubHttpServer(std::chrono::nanoseconds answer_after)
    : answer_after_(answer_after) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
    // `address`.
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listen_fd_, kBacklog) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_fds_, O_CLOEXEC) != 0) {
        // Copied before the close below, which may change errno.
        const std::string error = std::strerror(errno);
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
        }
        throw std::runtime_error("the stub HTTP server cannot listen: " + error);
    }
    port_ = ntohs(address.sin_port);
    // Started last, because Serve uses the descriptors set up above.
    thread_ = std::thread([this] { Serve(); });
}

StubHttpServer::~StubHttpServer() {
    // The byte's value is irrelevant; its arrival wakes ppoll in Serve.
    const char stop = 0;
    if (::write(stop_fds_[1], &stop, 1) != 1) {
        std::terminate();  // the thread would never end
    }
    // Joined before the closes, since the thread still polls these descriptors until it ends.
    thread_.join();
    ::close(stop_fds_[0]);
    ::close(stop_fds_[1]);
    ::close(listen_fd_);
}

void StubHttpServer::Serve() {
    struct Client {
        std::string buffer;  // what came of the next request
        int owed = 0;        // requests in, not answered yet
        Clock::time_point due{};
        bool ended = false;  // the client's side is closed: answered, then closed
    };
    std::map<int, Client> clients;
    for (;;) {
        // Rebuilt on each pass; the code below relies on index 0 being the stop pipe, 1 the
        // listener and 2 onwards the clients.
        std::vector<pollfd> fds = {{stop_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        std::optional<Clock::time_point> next;
        for (const auto& [fd, client] : clients) {
            // A closed peer always polls as readable, so keeping it in the set would turn the wait
            // for its due answer into a busy loop.
            if (!client.ended) {
                fds.push_back({fd, POLLIN, 0});
            }
            if (client.owed > 0 && (!next || client.due < *next)) {
                next = client.due;
            }
        }
        timespec wait{};
        if (next) {
            // An answer already overdue gives a zero wait, not a negative one, which ppoll would
            // reject.
            const auto left = std::max(Clock::duration::zero(), *next - Clock::now());
            wait.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(left).count();
            wait.tv_nsec = (left - std::chrono::seconds(wait.tv_sec)).count();
        }
        // ppoll: a nanosecond timeout, where poll's would round the wait up to a millisecond.
        if (::ppoll(fds.data(), fds.size(), next ? &wait : nullptr, nullptr) < 0) {
            continue;  // a signal
        }
        if (fds[0].revents != 0) {
            // Stopping does not wait for owed answers; the connections are just closed after the
            // loop.
            break;
        }
        if (fds[1].revents != 0) {
            if (const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                // Inserts an empty Client; it is first polled on the next pass.
                clients[fd];
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Client& client = clients[fds[i].fd];
            char bytes[4096];
            const ssize_t got = ::read(fds[i].fd, bytes, sizeof bytes);
            if (got <= 0) {
                client.ended = true;
                continue;
            }
            client.buffer.append(bytes, static_cast<std::size_t>(got));
            if (const int requests = WholeRequests(client.buffer); requests > 0) {
                // The delay runs from the first unanswered request; one arriving while an answer
                // is owed shares that due time.
                if (client.owed == 0) {
                    client.due = Clock::now() + answer_after_;
                }
                client.owed += requests;
            }
        }
        // Requests that came together are answered together: a stub's client
        // sends one at a time.
        const auto now = Clock::now();
        for (auto it = clients.begin(); it != clients.end();) {
            auto& [fd, client] = *it;
            for (; client.owed > 0 && client.due <= now; --client.owed) {
                if (::write(fd, kAnswer, std::strlen(kAnswer)) < 0) {
                    client.owed = 0;
                    client.ended = true;
                }
            }
            // A client that closed its sending side early is kept until its owed answers are
            // written.
            if (client.ended && client.owed == 0) {
                ::close(fd);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& [fd, unused] : clients) {
        ::close(fd);
    }
}

}  // namespace bench
