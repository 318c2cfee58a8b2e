#pragma once

#include <chrono>
#include <thread>

namespace bench {

// An HTTP server on a free loopback port that answers every request with
// 204, on keep-alive connections, from a thread of its own: the floor of a
// client's call to a relay's URL, with no latch behind it, or with only the
// latch's wait.
class StubHttpServer {
public:
    // Answers each request `answer_after` it is in. Throws
    // std::runtime_error when it cannot listen.
    explicit StubHttpServer(std::chrono::nanoseconds answer_after);
    ~StubHttpServer();
    StubHttpServer(const StubHttpServer&) = delete;
    StubHttpServer& operator=(const StubHttpServer&) = delete;

    int Port() const { return port_; }

private:
    using Clock = std::chrono::steady_clock;

    // Accepts and answers until the stop pipe is written.
    void Serve();

    int listen_fd_ = -1;
    int stop_fds_[2] = {-1, -1};
    int port_ = 0;
    std::chrono::nanoseconds answer_after_;
    std::thread thread_;
};

}  // namespace bench
