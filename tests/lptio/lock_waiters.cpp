#include "lock_waiters.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace lptiotest {

namespace {

// The file as /proc/locks names it: "MAJOR:MINOR:INODE", the first two in hex.
std::string LockTableName(const struct stat& file) {
    char name[64];
    std::snprintf(name, sizeof name, "%02x:%02x:%lu", ::major(file.st_dev), ::minor(file.st_dev),
                  static_cast<unsigned long>(file.st_ino));
    return name;
}

// A queued request is listed as "N: -> FLOCK  ADVISORY  WRITE PID NAME 0 EOF".
bool FlockWaiterListed(const std::string& name) {
    std::ifstream table("/proc/locks");
    for (std::string line; std::getline(table, line);) {
        if (line.find("-> FLOCK") != std::string::npos &&
            line.find(" " + name + " ") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool AwaitFlockWaiter(const std::string& path, std::chrono::milliseconds limit) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        return false;
    }
    const std::string name = LockTableName(file);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!FlockWaiterListed(name)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace lptiotest
