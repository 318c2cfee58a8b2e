/*
 * Forks a child that runs a piece of work and then stays alive, with two pipes keeping parent and
 * child in step. The child sends one byte through `ready` once the work is done, and the
 * constructor blocks until it arrives. The child then blocks on `release` until the destructor
 * closes the parent's write end.
 */
#include "staying_child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace lptiotest {

namespace {

void Reap(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

StayingChild::StayingChild(const std::function<bool()>& work) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const char done = work() ? '1' : '0';
        if (::write(ready[1], &done, 1) == 1) {
            char ignored = 0;
            // Nothing is written to this pipe, so the read blocks until every write end is closed
            // and then returns 0. The child must have closed its own copy of release[1] before, or
            // it would keep itself waiting.
            while (::read(release[0], &ignored, 1) > 0) {
            }
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char done = '0';
    // A child that ends without writing gives a read of 0 bytes, which counts as not ready, just
    // like work that returned false.
    ready_ = ::read(ready[0], &done, 1) == 1 && done == '1';
    ::close(ready[0]);
    release_fd_ = release[1];
}

StayingChild::~StayingChild() {
    ::close(release_fd_);
    // Must follow the close: the child exits only after it, so waiting first would hang.
    Reap(pid_);
}

pid_t EndedProcessId() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    // Until it is reaped, an ended child is a zombie whose id still counts as an existing process.
    Reap(child);
    return child;
}

}  // namespace lptiotest
