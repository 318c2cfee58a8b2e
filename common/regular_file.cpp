#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/descriptor.h"

namespace common {

namespace {

constexpr const char* kNotRegular = "not a regular file";

std::string TooLarge(std::size_t max_bytes) {
    return "larger than " + (max_bytes % 1024 == 0 ? std::to_string(max_bytes / 1024) + " KiB"
                                                   : std::to_string(max_bytes) + " bytes");
}

}  // namespace

FileRead ReadRegularFile(const std::string& path, std::size_t max_bytes) {
    // A look before the open keeps devices closed: opening some has effects
    // of its own. The look after it catches a file swapped in between.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return {std::nullopt, errno, {}};
    }
    if (!S_ISREG(status.st_mode)) {
        return {std::nullopt, 0, kNotRegular};
    }
    // O_NONBLOCK: should a FIFO be swapped in, the open returns at once
    // instead of waiting for a writer.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        return {std::nullopt, errno, {}};
    }
    if (fstat(file.get(), &status) != 0) {
        return {std::nullopt, errno, {}};
    }
    if (!S_ISREG(status.st_mode)) {
        return {std::nullopt, 0, kNotRegular};
    }
    if (static_cast<std::size_t>(status.st_size) > max_bytes) {
        return {std::nullopt, 0, TooLarge(max_bytes)};
    }
    // The size is checked again while reading: a file may grow, and some
    // (those in /proc) report none.
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {std::nullopt, errno, {}};
        }
        if (got == 0) {
            break;
        }
        if (text.size() + static_cast<std::size_t>(got) > max_bytes) {
            return {std::nullopt, 0, TooLarge(max_bytes)};
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return {std::move(text), 0, {}};
}

std::string WhyUnread(const FileRead& read) {
    return read.refusal.empty() ? std::strerror(read.error) : read.refusal;
}

}  // namespace common
