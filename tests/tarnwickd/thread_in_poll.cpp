#include "thread_in_poll.h"

#include <sys/syscall.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

namespace {

bool InPoll(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    // The first field is the number of the call the thread sleeps in, or
    // "running".
    long number = -1;
    if (!(file >> number)) {
        return false;
    }
#ifdef SYS_poll
    if (number == SYS_poll) {
        return true;
    }
#endif
    return number == SYS_ppoll;
}

}  // namespace

bool AwaitBlockedInPoll(pid_t tid, const std::function<bool()>& give_up) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    while (!InPoll(path)) {
        if (give_up()) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

}  // namespace testsupport
