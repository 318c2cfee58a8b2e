#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace bench {

// What the readers below throw when their time runs out, so that a caller
// with a deadline of its own can tell a late answer from a broken one.
class ReadTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads from the stream socket `fd` into `buffer` until it holds `marker`,
// then takes what comes up to and including the marker out of it. Throws
// std::runtime_error, with what came so far, when the peer closes, and
// ReadTimedOut when `timeout` passes first.
std::string ReadThrough(int fd, std::string& buffer, const std::string& marker,
                        std::chrono::milliseconds timeout);

// The same for the next `count` bytes, such as a body of known length.
std::string ReadCount(int fd, std::string& buffer, std::size_t count,
                      std::chrono::milliseconds timeout);

}  // namespace bench
