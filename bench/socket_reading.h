#pragma once

#include <chrono>
#include <string>

namespace bench {

// Reads from the stream socket `fd` into `buffer` until it holds `marker`,
// then takes what comes up to and including the marker out of it. Throws
// std::runtime_error, with what came so far, when the peer closes or
// `timeout` passes first.
std::string ReadThrough(int fd, std::string& buffer, const std::string& marker,
                        std::chrono::seconds timeout);

// The same for the next `count` bytes, such as a body of known length.
std::string ReadCount(int fd, std::string& buffer, std::size_t count, std::chrono::seconds timeout);

}  // namespace bench
