#pragma once

#include <filesystem>
#include <string>

namespace bench {

// The whole of the file at `path`, or what could be read of it (nothing for
// a file that is missing): for logs and traces that a child may still be
// writing.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace bench
