#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace common {

// A file's whole text, or why there is none.
struct FileRead {
    std::optional<std::string> text;
    int error = 0;        // the errno of a failed open or read
    std::string refusal;  // or what makes the file unfit, e.g. "not a regular file"
};

// Reads the regular file at `path` (a symbolic link to one is followed) if
// it holds at most `max_bytes`. Anything else, a device, FIFO or directory,
// is refused without reading it, so that a mistyped path can neither hang
// the start nor fill the memory.
FileRead ReadRegularFile(const std::string& path, std::size_t max_bytes);

// Why `read` holds no text, for a message: the refusal, or the error's text.
std::string WhyUnread(const FileRead& read);

}  // namespace common
