/*
 * Reads a file through its stream buffer; a failed open gives an empty string.
 */
#include "bench/text_file.h"

#include <fstream>
#include <sstream>

namespace bench {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace bench
