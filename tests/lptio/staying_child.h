#pragma once

#include <sys/types.h>

#include <functional>

namespace lptiotest {

// A child process that does `work` and then stays, keeping what `work` took
// (a lock, an open file), until the StayingChild goes. The constructor
// returns once `work` has run, so the test can count on it meanwhile.
// Fork it while the test itself holds nothing it must let go of: the child
// keeps a copy of every descriptor the test has open.
class StayingChild {
public:
    explicit StayingChild(const std::function<bool()>& work);
    // Lets the child end and reaps it.
    ~StayingChild();
    StayingChild(const StayingChild&) = delete;
    StayingChild& operator=(const StayingChild&) = delete;

    pid_t pid() const { return pid_; }
    // Whether `work` returned true.
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;  // the child ends when it sees this closed
    bool ready_ = false;
};

// The id of a process that has ended and been reaped.
pid_t EndedProcessId();

}  // namespace lptiotest
