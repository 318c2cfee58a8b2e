/*
 * Owns both ends of a pipe, closes them when it goes and cannot be copied, so no second owner
 * closes them again.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testsupport {

// A non-blocking pipe for a loop to watch; Fill makes its read end readable.
class Pipe {
public:
    Pipe() {
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
    }
    ~Pipe() {
        CloseWriter();
        close(fds_[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int reader() const { return fds_[0]; }
    int writer() const { return fds_[1]; }

    void Fill() const {
        const char byte = 1;
        if (write(fds_[1], &byte, 1) != 1) {
            throw std::system_error(errno, std::generic_category(), "write");
        }
    }
    // The -1 marks the end as closed, so the destructor or a second call does not close a number
    // that may by then belong to another file.
    void CloseWriter() {
        if (fds_[1] >= 0) {
            close(fds_[1]);
            fds_[1] = -1;
        }
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace testsupport
