/*
 * Builds a temporary tree that mimics the kernel's parport entries and the device folder, so that
 * code taking its paths from lptio::SystemPaths can run on plain files. The constructor lays out
 * the tree, the other methods change port entries in it, and the destructor deletes it.
 */
#include "temp_root.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lptiotest {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    // An empty file sets only the stream's failbit here, so it gives the same empty string as one
    // that cannot be opened.
    text << in.rdbuf();
    return text.str();
}

namespace {

void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text;
}

}  // namespace

TempRoot::TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lptio-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and `pattern` holds the
    // real folder name only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    paths_.parport_proc = (folder_ / "proc/sys/dev/parport").string();
    paths_.dev = (folder_ / "dev").string();
    std::filesystem::create_directories(paths_.parport_proc);
    std::filesystem::create_directories(paths_.dev);
    // The kernel always lists this one beside the ports; it is not a port.
    std::filesystem::create_directories(std::filesystem::path(paths_.parport_proc) / "default");
}

TempRoot::~TempRoot() {
    std::error_code ignored;
    // The overload with an error code does not throw on a file system error, which in a destructor
    // would end the test program.
    std::filesystem::remove_all(folder_, ignored);
}

void TempRoot::AddKernelPort(const std::string& name, const std::string& base_addr) {
    const auto port = std::filesystem::path(paths_.parport_proc) / name;
    std::filesystem::create_directories(port / "devices");
    WriteText(port / "base-addr", base_addr);
    WriteText(port / "devices" / "active", "none\n");
}

// Call AddKernelPort for this name first: opening the file creates `active`, but not the folders
// above it.
void TempRoot::SetActive(const std::string& name, const std::string& active) {
    WriteText(std::filesystem::path(paths_.parport_proc) / name / "devices" / "active", active);
}

void TempRoot::RemoveParportFolder() {
    std::filesystem::remove_all(std::filesystem::path(paths_.parport_proc));
}

}  // namespace lptiotest
