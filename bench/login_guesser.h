#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace bench {

// A thread that sends `per_second` wrong HTTP Basic logins a second to
// 127.0.0.1:`port`, each on a connection of its own, without waiting for
// the answers: it reads and closes each connection once answered, or after
// a few seconds. It stops when this object goes away.
class LoginGuesser {
public:
    LoginGuesser(int port, int per_second);
    ~LoginGuesser();
    LoginGuesser(const LoginGuesser&) = delete;
    LoginGuesser& operator=(const LoginGuesser&) = delete;

    long Sent() const { return sent_; }
    long Answered() const { return answered_; }

private:
    void Run(int port, std::chrono::nanoseconds interval);

    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::atomic<long> answered_{0};
    std::thread thread_;
};

}  // namespace bench
